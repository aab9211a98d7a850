// The KLT feature tracker library: selection, tracking, feature files and PNM images.
#pragma once

#include "tracking/klt/klt_context.h"
#include "tracking/klt/klt_error.h"
#include "tracking/klt/klt_feature_io.h"
#include "tracking/klt/klt_image.h"
#include "tracking/klt/klt_pnm.h"
#include "tracking/klt/klt_pyramid.h"
#include "tracking/klt/klt_select.h"
#include "tracking/klt/klt_track.h"
