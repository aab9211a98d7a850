// SIFT images: shapes and strides, halving, grey conversion, differences and both Gaussian filters.
#include "tracking/sift/sift_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sift_test_images.h"

namespace {

// Each size is checked before anything is changed: after the three refused calls the 4 x 3 shape
// and the marked pixel are still there, so a caller can keep using an image whose resize was
// refused.
TEST(SimpleImage, CreateRefusesZeroSizesAndKeepsTheImage) {
  CSimpleImage<float> image;
  ASSERT_TRUE(image.Create(4, 3, 1));
  image.PixelAt(2, 1)[0] = 7.0f;
  EXPECT_FALSE(image.Create(0, 10, 1));
  EXPECT_FALSE(image.Create(10, 0, 1));
  EXPECT_FALSE(image.Create(10, 10, 0));
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.PixelAt(2, 1)[0], 7.0f);
}

// The stride counts elements, not bytes. A byte row is padded to the next multiple of four: 5
// pixels take 8, 5 x 3 = 15 take 16, and 4 stay 4. A float already fills four bytes, so 5 x 3
// floats give a stride of 15 without padding.
TEST(SimpleImage, RowsOccupyWholeMultiplesOfFourBytes) {
  struct Case {
    int width, channels, stride;
  };
  for (const Case& c : {Case{5, 1, 8}, Case{4, 1, 4}, Case{5, 3, 16}, Case{1, 1, 4}}) {
    CSimpleImage<unsigned char> bytes;
    ASSERT_TRUE(bytes.Create(c.width, 6, c.channels));
    EXPECT_EQ(bytes.stride, c.stride) << c.width << "x" << c.channels;
    // The count includes the padding: 48 for the first case, not 6 x 5 = 30. Code that walks the
    // pixels must therefore step by stride and not by width.
    EXPECT_EQ(bytes.count, 6 * c.stride);
  }
  CSimpleImage<float> floats;
  floats.Create(5, 2, 3);
  EXPECT_EQ(floats.stride, 15);
  CSimpleImage<int> ints;
  ints.Create(5, 2, 3);  // int images are always single-channel
  EXPECT_EQ(ints.channels, 1);
  EXPECT_EQ(ints.stride, 5);
}

// A row table copied as it stands would still point into the source's buffer, and a write through
// the copy would change the original. Hence the write to b is followed by a read of a, and by a
// check that row 1 lies in b's own pixels.
TEST(SimpleImage, CopiesAreDeepAndRowsPointIntoTheirOwnPixels) {
  CSimpleImage<float> a = sift_test::Uniform(3, 2, 1.0f);
  CSimpleImage<float> b = a;
  b.PixelAt(1, 1)[0] = 5.0f;
  EXPECT_EQ(a.PixelAt(1, 1)[0], 1.0f);
  EXPECT_EQ(b.rowTable[1], b.pixels.data() + b.stride);
  b = b;  // self-assignment keeps everything
  EXPECT_EQ(b.PixelAt(1, 1)[0], 5.0f);
}

// Output pixel (x, y) is input pixel (2x, 2y), and odd sizes round down: 5 x 3 becomes 2 x 1, so
// the last column and row are lost. The fill 10 * y + x names each source pixel, so the 2.0 must
// come straight from column 2 and cannot be an average.
TEST(SimpleImage, DownsampleKeepsEveryEvenPixelWithoutFiltering) {
  CSimpleImage<float> image;
  image.Create(5, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) image.PixelAt(x, y)[0] = static_cast<float>(10 * y + x);
  ASSERT_TRUE(image.Downsample());
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.PixelAt(0, 0)[0], 0.0f);
  EXPECT_EQ(image.PixelAt(1, 0)[0], 2.0f);

  CSimpleImage<float> colour;
  colour.Create(4, 4, 3);
  colour.PixelAt(2, 2)[1] = 9.0f;
  ASSERT_TRUE(colour.Downsample());
  EXPECT_EQ(colour.PixelAt(1, 1)[1], 9.0f);

  // Half of a width of 1 is 0, which is no valid image, so the call is refused and the 1 x 10
  // shape stays.
  CSimpleImage<float> thin = sift_test::Uniform(1, 10, 3.0f);
  EXPECT_FALSE(thin.Downsample());
  EXPECT_EQ(thin.width, 1);
  EXPECT_EQ(thin.height, 10);
}

TEST(SimpleImage, GreyConversionWeighsBlueGreenRed) {
  CSimpleImage<float> colour;
  colour.Create(2, 1, 3);
  float* p = colour.PixelAt(1, 0);
  p[0] = 1.0f;  // blue
  p[1] = 0.5f;  // green
  p[2] = 0.25f; // red
  ASSERT_TRUE(colour.ConvertToGray());
  EXPECT_EQ(colour.channels, 1);
  // The sum is 0.114 + 0.2935 + 0.07475 = 0.48225. The three inputs differ so that swapped
  // channels show: with red and blue exchanged it would be about 0.621.
  EXPECT_FLOAT_EQ(colour.PixelAt(1, 0)[0], 0.114f + 0.587f * 0.5f + 0.299f * 0.25f);

  // An image that is already grey counts as a success and keeps its exact values, while an empty
  // one is a failure.
  CSimpleImage<float> grey = sift_test::Uniform(3, 3, 0.4f);
  EXPECT_TRUE(grey.ConvertToGray());
  EXPECT_EQ(grey.channels, 1);
  EXPECT_EQ(grey.PixelAt(2, 2)[0], 0.4f);

  CSimpleImage<float> empty;
  EXPECT_FALSE(empty.ConvertToGray());
}

// The images a and other both hold six pixels, so comparing pixel counts alone would let them
// through; width and height must each match. The 1 x 1 output holding 9 shows that a refusal
// leaves it alone and that a success reshapes it.
TEST(SimpleImage, SubtractGivesSecondMinusFirstAndRefusesShapeMismatch) {
  CSimpleImage<float> a = sift_test::Uniform(3, 2, 1.0f), b = sift_test::Uniform(3, 2, 4.0f);
  CSimpleImage<float> out = sift_test::Uniform(1, 1, 9.0f);
  CSimpleImage<float> other = sift_test::Uniform(2, 3, 1.0f);
  EXPECT_FALSE(SubtractImages(out, a, other));
  EXPECT_EQ(out.width, 1);
  EXPECT_EQ(out.PixelAt(0, 0)[0], 9.0f);
  ASSERT_TRUE(SubtractImages(out, a, b));
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.PixelAt(2, 1)[0], 3.0f);
}

TEST(GaussianFilters, TapCountsAndUnnormalisedValues) {
  const std::vector<float> taps = SimpleImage::GaussianTaps(1.3f);
  // Three sigmas are 3.9, which leaves three taps on each side of the centre: 2 x 3 + 1 = 7.
  EXPECT_EQ(taps.size(), 7u);
  SimpleImage::CGaussianConvolutor own(1.3f);
  EXPECT_EQ(own.mask.length, 7);
  EXPECT_EQ(own.mask.half, 3);
  EXPECT_EQ(own.supportRadius, 3);  // 1.3 x 2.4 = 3.12
  EXPECT_EQ(own.supportWidth, 7);
  double expected_sum = 0.0;
  for (int k = 0; k < 7; ++k) {
    const double d = k - 3;
    const double expected = std::exp(-d * d / (2 * 1.3 * 1.3)) / (std::sqrt(2 * M_PI) * 1.3);
    EXPECT_NEAR(taps[k], expected, 1e-6);
    EXPECT_NEAR(own.mask.taps[k], expected, 1e-6);
    expected_sum += expected;
  }
  EXPECT_NEAR(own.mask.sum, expected_sum, 1e-6);  // about 0.994: the taps are not normalised

  // The requested length affects only the mask. The support radius still follows sigma: 1.0 x 2.4
  // = 2.4, cut to 2.
  SimpleImage::CGaussianConvolutor sized(1.0f, 8);
  EXPECT_EQ(sized.mask.length, 9);  // made odd
  EXPECT_EQ(sized.supportRadius, 2);

  // A sigma below 1/3 leaves a single tap of the density's peak, which brightens the image.
  CSimpleImage<float> image = sift_test::Uniform(5, 5, 1.0f);
  ASSERT_TRUE(SimpleImage::CGaussianConvolutorOpenCV(0.3f).Convolve(image));
  const float peak = 1.0f / (std::sqrt(2.0f * 3.14159265f) * 0.3f);
  // The gain applies in the row pass and again in the column pass, so a flat image of 1 rises to
  // about 1.33 x 1.33 = 1.77.
  EXPECT_NEAR(image.PixelAt(2, 2)[0], peak * peak, 1e-5);  // once per direction
  EXPECT_NEAR(peak, 1.3298, 1e-4);
}

TEST(GaussianFilters, OpenCvFilterIsSeparableWithReplicatedBorders) {
  // The sides differ, so an exchange of rows and columns cannot go unnoticed. The loops below
  // cover the border pixels too, because the border rule is part of what is compared.
  const CSimpleImage<float> texture = sift_test::Texture(37, 29, 3, 200);
  for (float sigma : {0.7f, 1.3f, 2.5f}) {
    SCOPED_TRACE(sigma);
    CSimpleImage<float> filtered = texture;
    ASSERT_TRUE(SimpleImage::CGaussianConvolutorOpenCV(sigma).Convolve(filtered));
    const CSimpleImage<float> expected =
        sift_test::DirectFilter(texture, SimpleImage::GaussianTaps(sigma));
    for (int y = 0; y < texture.height; ++y)
      for (int x = 0; x < texture.width; ++x)
        ASSERT_NEAR(filtered.rowTable[y][x], expected.rowTable[y][x], 2e-6) << x << "," << y;
  }
  CSimpleImage<float> colour;
  colour.Create(4, 4, 3);
  colour.Clear();
  colour.PixelAt(1, 1)[0] = 1.0f;
  // Three-channel input is refused here. The copy taken beforehand shows that the refusal comes
  // before any pixel is written; a filtered impulse would have spread to its neighbours.
  const CSimpleImage<float> before = colour;
  EXPECT_FALSE(SimpleImage::CGaussianConvolutorOpenCV(1.0f).Convolve(colour));
  EXPECT_EQ(colour.pixels, before.pixels);
}

TEST(GaussianFilters, OwnFilterMatchesInsideAndRenormalisesTheBorder) {
  const float sigma = 1.3f;
  SimpleImage::CGaussianConvolutor own(sigma);
  const float total = own.mask.sum;

  // Constant image: inside, both passes multiply by the tap sum; within `half` of an edge, the
  // missing taps' weight is divided out again.
  CSimpleImage<float> flat = sift_test::Uniform(20, 16, 2.0f);
  EXPECT_FALSE(flat.Convolve(own));  // reports false even when it filtered
  EXPECT_NEAR(flat.PixelAt(10, 8)[0], 2.0f * total * total, 1e-5);
  EXPECT_GT(std::fabs(total - 1.0f), 1e-6);  // otherwise the border check proves nothing
  // Column 2 needs columns -1 to 5, so just tap 0, about 0.021, has no pixel under it.
  const float w_out = own.mask.taps[0];       // column 2: one tap falls outside
  const float row_pass = 2.0f * total;
  // Row 8 is far from the top and bottom, so the column pass scales by the plain tap sum and only
  // the row pass is renormalised. With a tap sum of exactly 1 the factor (total - w_out) / (1 -
  // w_out) would be 1 as well, the same as inside.
  EXPECT_NEAR(flat.PixelAt(2, 8)[0], row_pass * (total - w_out) / (1.0f - w_out), 1e-5);

  // Inside the border band both filters agree on any image.
  const CSimpleImage<float> texture = sift_test::Texture(30, 24, 5, 300);
  CSimpleImage<float> a = texture, b = texture;
  a.Convolve(own);
  SimpleImage::CGaussianConvolutorOpenCV(sigma).Convolve(b);
  // The bounds follow from the mask's half width of 3: rows 3 to 20 of 24 and columns 3 to 26 of
  // 30 see all seven taps. A larger sigma needs a narrower window.
  for (int y = 3; y < 21; ++y)
    for (int x = 3; x < 27; ++x) ASSERT_NEAR(a.rowTable[y][x], b.rowTable[y][x], 2e-6);

  CSimpleImage<unsigned char> bytes;
  bytes.Create(8, 8, 1);
  EXPECT_FALSE(SimpleImage::CGaussianConvolutorOpenCV(1.0f).ConvolveColor(bytes));
}

TEST(FloatGrayImage, CreateCopyAndNormalise) {
  FloatGrayImage image;
  EXPECT_EQ(image.width, 0);
  EXPECT_TRUE(image.pixels.empty());
  // The row count comes first here, while CSimpleImage::Create takes the width first. Swapped
  // arguments still compile, so the shape is checked right after.
  image.Create(2, 3);  // rows, columns
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.stride, 3);
  for (int i = 0; i < 6; ++i) image.pixels[i] = static_cast<float>(i + 2);
  FloatGrayImage copy = image;
  copy.GetRow(1)[0] = 100.0f;
  EXPECT_EQ(image.GetRow(1)[0], 5.0f);
  EXPECT_EQ(copy.GetRow(1), copy.pixels.data() + 3);

  // The pixels run from 2 to 7, so the smallest maps to 0, the largest to 1 and the second to (3 -
  // 2) / 5 = 0.2.
  ASSERT_TRUE(image.NormalizeRange());
  EXPECT_FLOAT_EQ(image.pixels.front(), 0.0f);
  EXPECT_FLOAT_EQ(image.pixels.back(), 1.0f);
  EXPECT_FLOAT_EQ(image.pixels[1], 0.2f);
  // A constant image has a range of 0 to divide by, so normalising reports false and leaves the
  // pixels as they were.
  FloatGrayImage flat;
  flat.CreateSized(2, 2);
  for (float& v : flat.pixels) v = 0.3f;
  EXPECT_FALSE(flat.NormalizeRange());
  EXPECT_EQ(flat.pixels[0], 0.3f);
}

}  // namespace
