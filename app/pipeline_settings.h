// The option dialogs' settings kept in the settings store ("params"): the tracker and its
// settings and the minimum track length of the Feature dialog, the solve options of the Camera
// dialog. They are written when a dialog is confirmed and read at start-up, so a setting stays
// as the user left it from one run of the program to the next.
#pragma once

class CameraMotion;
class FeatureTrackingManager;
class GeneralParameter;

namespace tirn {

// Whatever the store holds goes into the tracking manager (its settings applied to its trackers),
// the model's options and the adjustment's high-RMSE setting; a missing key keeps the value.
void LoadPipelineSettings(const GeneralParameter& store, FeatureTrackingManager& manager,
                          CameraMotion& model);
// The Feature dialog's settings as the manager holds them now, and its minimum track length.
void StoreFeatureSettings(GeneralParameter& store, const FeatureTrackingManager& manager,
                          int min_track_length);
// The Camera dialog's settings as the model and the adjustment hold them now.
void StoreCameraSettings(GeneralParameter& store, const CameraMotion& model);

}  // namespace tirn
