// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Proc/DataVideo.h>
#include <Ostrind/Proc/Settings.h>
#include <Ostrind/RefCountable.h>

#include <boost/intrusive_ptr.hpp>

#include <string>

namespace Ostrind {

// An effect: configured once with SetSettings, then Process runs on frames. The built-in effects
// accept concurrent Process calls from any number of threads once configured.
class IEffect : public IRefCountable {
public:
    // Copies the settings: the object passed may be changed or destroyed once the call returns,
    // and a change counts only through another SetSettings. Process calls already running keep
    // the settings they began with. Throws std::invalid_argument for settings of another effect
    // class. Returns true.
    virtual bool SetSettings(const Proc::ISettings& settings) = 0;
    // Leaves the processed frame in the handle: the same frame or a new one. Throws
    // std::logic_error before SetSettings. Returns true when it put a new frame in the handle.
    virtual bool Process(boost::intrusive_ptr<Proc::IDataVideo>& frame) = 0;
};

namespace Proc {

// Makes effects by the CLASS_ID of their settings class and an implementation name.
class IEffectFactory : public IRefCountable {
public:
    // A new effect, owned by the caller; never a null handle. context: reserved, may be empty.
    // The built-in factory throws std::invalid_argument naming an unknown class or implementation.
    virtual boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                                       const boost::intrusive_ptr<IRefCountable>& context) = 0;
};

} // namespace Proc
} // namespace Ostrind
