// The developer commands of frame similarity maps and Match&Merge, as the main frame runs them.
#pragma once

namespace tirn {

inline constexpr int kIdSequentialMatchingMap = 32980;
inline constexpr int kIdFullMatchingMap = 32981;
inline constexpr int kIdSubSeqMatchingMap = 32982;
inline constexpr int kIdMatchAndMerge = 32983;

// "Sequential Matching Map", "Full Matching Map" and "SubSeq Matching Map": asks for a picture
// file ("Relation Map") and draws the map of the current project into it. A map that cannot be
// built or written is explained in a message box.
void RunRelationMapCommand(int command_id);

// "Match&&Merge": asks for the settings ("Track Merge") and merges the tracks of the current
// project. True when the merge ran, so that the track list and the view must be refreshed.
bool RunMatchAndMergeCommand();

}  // namespace tirn
