// KLT feature files (lists, histories and tables in text or binary form), a PPM picture of a
// feature list, and copies between lists, histories and tables.
#pragma once

#include "tracking/klt/klt_context.h"

// Text when fmt (a number format such as "%5.1f" or "%5d") is given, binary otherwise. Text
// without a file name goes to standard error; binary needs a file name.
void WriteKLTFeatureList(const KLTFeatureList* fl, const char* fname, const char* fmt);
void WriteKLTFeatureHistory(const KLTFeatureHistory* fh, const char* fname, const char* fmt);
void WriteKLTFeatureTable(const KLTFeatureTable* ft, const char* fname, const char* fmt);

// Read either form into the given record (which must have the file's counts) or, when none is
// given, into a new one; only x, y and val are set.
KLTFeatureList* KLTReadFeatureList(KLTFeatureList* fl, const char* fname);
KLTFeatureHistory* KLTReadFeatureHistory(KLTFeatureHistory* fh, const char* fname);
KLTFeatureTable* KLTReadFeatureTable(KLTFeatureTable* ft, const char* fname);

// A colour copy of the grey image with a red 3 x 3 square on every live feature.
void KLTWriteFeaturesToPPM(const KLTFeatureList* fl, const unsigned char* greyimg, int cols,
                           int rows, const char* fname);

// Copies x, y and val between list entry j and table entry [j][frame], and between history entry
// i and table entry [feature][i].
void KLTStoreFeatures(const KLTFeatureList* fl, KLTFeatureTable* ft, int frame);
void KLTExtractFeatures(KLTFeatureList* fl, const KLTFeatureTable* ft, int frame);
void KLTStoreFeatureHistory(const KLTFeatureHistory* fh, KLTFeatureTable* ft, int feature);
void KLTExtractFeatureHistory(KLTFeatureHistory* fh, const KLTFeatureTable* ft, int feature);

// Printed width of one line written with the given printf format: "%<digits>..." conversions
// count their width, "%c" counts 1, other characters 1 each.
int _findStringWidth(const char* str);
