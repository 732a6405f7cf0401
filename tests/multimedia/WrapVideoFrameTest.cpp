// SPDX-License-Identifier: MIT
// WrapVideoFrame's ownership: Qt's mapped memory in place, kept mapped while the frame lives.

#include "MultimediaSupport.h"

#include <MediaUtil/VideoFrameUtils.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
