// The KLT feature tracker library: selection, tracking, feature files and PNM images.
#pragma once

#include "tracking/klt_context.h"
#include "tracking/klt_error.h"
#include "tracking/klt_feature_io.h"
#include "tracking/klt_image.h"
#include "tracking/klt_pnm.h"
#include "tracking/klt_pyramid.h"
#include "tracking/klt_select.h"
#include "tracking/klt_track.h"
