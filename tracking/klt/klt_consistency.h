// KLT consistency check: a tracked feature compared with the reference patch stored at its first
// successful track, under a translation, similarity or affine warp of the window.
#pragma once

#include "tracking/klt/klt_context.h"

// Copies the patch-sized window of img centred on (x, y) truncated toward zero; pixels outside
// img become 0.
void _copyPatch(const KLTFloatImage* img, float x, float y, KLTFloatImage* patch);

// Solves a x = b in place by Gauss-Jordan elimination with full pivoting (a: n x n, b: n x m,
// arrays of row pointers); b then holds the solution. A singular matrix gives
// kltSmallDeterminant, leaving whatever the elimination reached in b.
int _gaussJordanSolve(float** a, int n, float** b, int m);

// Refines (x2, y2) and the warp against the reference patch; (x1, y1) is the feature's position
// inside the patch. Returns the status.
int _checkFeatureConsistency(float x1, float y1, float* x2, float* y2, const KLTFloatImage* patch,
                             const KLTFloatImage* patch_gradx, const KLTFloatImage* patch_grady,
                             const KLTFloatImage* img2, const KLTFloatImage* gradx2,
                             const KLTFloatImage* grady2, int width, int height,
                             int max_iterations, float small, float step_threshold,
                             float corner_threshold, float max_residue, int mode,
                             float max_drift, float* warp_xx, float* warp_yx, float* warp_xy,
                             float* warp_yy);
