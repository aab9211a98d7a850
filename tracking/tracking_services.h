// Start-up hook of the tracking subsystem: the services through which new models get their track
// linker and active feature tracker.
#pragma once

namespace tirn {

// Makes every model created afterwards get a CMatchLinker and the tracking manager's active
// tracker (creating the manager), and gives track interpolation its KLT tracker of existing
// features. Call once at start-up, before the project model is created.
void InstallTrackingServices();

}  // namespace tirn
