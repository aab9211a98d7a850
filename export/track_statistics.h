// Text files about the automatic tracks for other tools: each track's first and last frame, how
// many tracks have each length, and a tagged project of cameras and refined tracks.
#pragma once

#include <string>

class CameraMotion;

// Each writes the file for the given model, or for the global project without one; a file that
// cannot be written is reported and any previous one stays. The result says whether it was written.

// One line "i first last" per automatic track; a track without observations reads 10000 0.
bool WriteTrackLifetime(const std::string& path);
bool WriteTrackLifetime(const CameraMotion& model, const std::string& path);
// One line "n tracks" for every observation count n from 0 to the frame count - 1.
bool WriteTrackLifetimeHistogram(const std::string& path);
bool WriteTrackLifetimeHistogram(const CameraMotion& model, const std::string& path);
// Every posed frame's picture, intrinsics and world-to-camera pose, then the tracks refined by
// bundle adjustment (status 1) with their observations in those frames. Refused with a message
// without frames or without solved cameras.
bool WritePhotoTourismProject(const std::string& path);
bool WritePhotoTourismProject(const CameraMotion& model, const std::string& path);
