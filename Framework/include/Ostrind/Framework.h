// SPDX-License-Identifier: MIT
#pragma once

// Everything a user of the framework needs.
#include <Ostrind/CallStack.h>
#include <Ostrind/Conf.h>
#include <Ostrind/Core/Bands.h>
#include <Ostrind/Core/CoreManager.h>
#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/Core/Threads.h>
#include <Ostrind/Effect.h>
#include <Ostrind/Export.h>
#include <Ostrind/PixFmt.h>
#include <Ostrind/PixFmtInfo.h>
#include <Ostrind/Proc/DataVideo.h>
#include <Ostrind/Proc/Operations.h>
#include <Ostrind/Proc/Plane.h>
#include <Ostrind/Proc/Settings.h>
#include <Ostrind/RefCountable.h>
