// SPDX-License-Identifier: MIT
#include "VideoErrors.h"

#include <cstdint>

namespace MediaUtilTools {

// Words the notes on a video's unknown Dolby Vision profile and its decoding damage, each an empty
// string when there is nothing to tell, so that a caller can test for that.
std::string UnknownDolbyVisionNote(const std::string& name, const Ostrind::Av::StreamInfo& info)
{
    if (const auto& vision = info.dolbyVision; vision && !vision->knownProfile) {
        return name + " is Dolby Vision of profile " + std::to_string(vision->profile) +
               ", which the tool does not know: shown from its base layer";
    }
    return std::string();
}

std::string DamageNote(const std::string& name, const Ostrind::Av::DamageCount& damage)
{
    std::string note;
    // Zero counts are left out: 1 skipped packet and 3 missing frames give "1 undecodable packet
    // skipped, 3 frames missing".
    auto add = [&note](std::uint64_t count, const char* one, const char* many) {
        if (count != 0) {
            note += (note.empty() ? "" : ", ") + std::to_string(count) + " " + (count == 1 ? one : many);
        }
    };
    add(damage.skippedPackets, "undecodable packet skipped", "undecodable packets skipped");
    add(damage.missingFrames, "frame missing", "frames missing");
    add(damage.damagedFrames, "frame decoded with damage", "frames decoded with damage");
    if (damage.cutShort) {
        note += std::string(note.empty() ? "" : ", ") + "its data ends before the length it declares";
    }
    // The name goes in front only here, because the steps above take an empty note to mean that no
    // comma is due.
    return note.empty() ? note : name + " is damaged: " + note;
}

} // namespace MediaUtilTools
