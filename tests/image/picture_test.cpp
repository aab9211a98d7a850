// Frame pictures: bottom-up addressing, every read format against a PNG, writing, bad files.
#include <gtest/gtest.h>

#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/picture.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Picture;
using tirn::PictureColor;
using tirn::testing::GradientPicture;
using tirn::testing::MaxChannelDifference;
using tirn::testing::PatternPicture;
using tirn::test::ScratchDir;

using tirn::testing::Rgb;

// How a test file is written: sample type, channel layout and extra settings of the writer.
enum class Layout { kRgb, kRgba, kGrey, kGreyAlpha };

struct FileForm {
  const char* extension;
  OIIO::TypeDesc type;
  Layout layout = Layout::kRgb;
  int bits_per_sample = 0;  // 0: the type's own width
  int tolerance = 0;        // lossy codecs only
  int tile = 0;             // square tiles of this side instead of scanlines
};

float Scaled(uint8_t v, OIIO::TypeDesc type) {
  if (type == OIIO::TypeDesc::UINT16) return v * 257.0f;
  if (type == OIIO::TypeDesc::UINT8) return v;
  return v / 255.0f;
}

// Alpha that varies over the picture and is 0 on some pixels, whose colours must survive anyway.
uint8_t AlphaAt(int x, int y) { return static_cast<uint8_t>((x * 37 + y * 11) % 4 * 85); }

// Writes the picture with OpenImageIO itself (rows top-down, channels red first), independently of
// Picture::Save, in the given sample type and layout.
void WriteWithLibrary(const Picture& picture, const std::string& path, const FileForm& form) {
  const int channels = form.layout == Layout::kRgb ? 3 : form.layout == Layout::kRgba ? 4
                       : form.layout == Layout::kGrey ? 1 : 2;
  const int w = picture.Width();
  const int h = picture.Height();
  std::vector<float> values;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const PictureColor c = picture.GetPixelColor(x, h - 1 - y);
      if (form.layout == Layout::kRgb || form.layout == Layout::kRgba) {
        values.push_back(Scaled(c.red, form.type));
        values.push_back(Scaled(c.green, form.type));
        values.push_back(Scaled(c.blue, form.type));
      } else {
        values.push_back(Scaled(c.green, form.type));
      }
      if (form.layout == Layout::kRgba || form.layout == Layout::kGreyAlpha) {
        values.push_back(Scaled(AlphaAt(x, y), form.type));
      }
    }
  }
  // Store in the file's type; integer types were scaled above, so convert without renormalising.
  std::vector<unsigned char> bytes(values.size() * form.type.size());
  for (size_t i = 0; i < values.size(); ++i) {
    unsigned char* p = bytes.data() + i * form.type.size();
    if (form.type == OIIO::TypeDesc::UINT8) {
      *p = static_cast<uint8_t>(values[i]);
    } else if (form.type == OIIO::TypeDesc::UINT16) {
      const uint16_t v = static_cast<uint16_t>(values[i]);
      std::memcpy(p, &v, 2);
    } else if (form.type == OIIO::TypeDesc::HALF) {
      const half v(values[i]);
      std::memcpy(p, &v, 2);
    } else {
      std::memcpy(p, &values[i], 4);
    }
  }
  OIIO::ImageSpec image_spec(w, h, channels, form.type);
  if (form.layout == Layout::kRgba || form.layout == Layout::kGreyAlpha) {
    image_spec.alpha_channel = channels - 1;
    image_spec.attribute("oiio:UnassociatedAlpha", 1);  // store the colours as given, not divided by alpha
  }
  if (std::string(form.extension) == "jpg") {
    image_spec.attribute("CompressionQuality", 100);
    image_spec.attribute("jpeg:subsampling", "4:4:4");
  }
  if (form.bits_per_sample) image_spec.attribute("oiio:BitsPerSample", form.bits_per_sample);
  image_spec.tile_width = image_spec.tile_height = form.tile;
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path, image_spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(form.type, bytes.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// The same picture with every colour replaced by its green channel, as a grey file holds it.
Picture GreyOf(const Picture& picture) {
  Picture grey = picture;
  for (int y = 0; y < grey.Height(); ++y) {
    for (int x = 0; x < grey.Width(); ++x) {
      const uint8_t g = grey.GetPixelColor(x, y).green;
      grey.SetPixelColor(x, y, Rgb(g, g, g));
    }
  }
  return grey;
}

TEST(Picture, CreateGivesBlackPicturesAndRefusesEmptySizes) {
  Picture picture(5, 3);
  EXPECT_TRUE(picture.IsValid());
  EXPECT_EQ(picture.RowBytes(), 15);
  EXPECT_EQ(picture.RowBytes() / picture.Width(), 3);  // bytes per pixel, for row-length readers
  EXPECT_EQ(picture.GetPixelColor(4, 2), PictureColor{});
  picture.Create(0, 7);
  EXPECT_FALSE(picture.IsValid());
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 0);
}

TEST(Picture, PixelsAreStoredBottomUpAsBlueGreenRed) {
  Picture picture(3, 2);
  picture.SetPixelColor(1, 0, Rgb(10, 20, 30));
  const uint8_t* bottom = picture.StoredRow(0);
  EXPECT_EQ(bottom[3], 30);
  EXPECT_EQ(bottom[4], 20);
  EXPECT_EQ(bottom[5], 10);
  EXPECT_EQ(picture.GetPixelColor(1, 0), Rgb(10, 20, 30));
  // Outside reads are black and outside writes do nothing.
  picture.SetPixelColor(3, 0, Rgb(1, 1, 1));
  picture.SetPixelColor(-1, 1, Rgb(1, 1, 1));
  EXPECT_EQ(picture.GetPixelColor(3, 0), PictureColor{});
  EXPECT_EQ(picture.GetPixelColor(0, -1), PictureColor{});
  EXPECT_EQ(PictureColor::FromValue(Rgb(10, 20, 30).ToValue()), Rgb(10, 20, 30));
  EXPECT_EQ(Rgb(0x11, 0x22, 0x33).ToValue(), 0x00112233u);  // blue in the lowest byte
}

TEST(Picture, TopDownPositionsRoundAfterTheFlip) {
  // Every top-down row r has red = r, every column c has green = c.
  const int height = 20;
  Picture picture(8, height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < 8; ++c) picture.SetPixelColor(c, height - 1 - r, Rgb(r, c, 0));
  }
  // y = 10.5 lies halfway between top-down rows 10 and 11: stored row trunc(19 - 10.5 + 0.5) = 9,
  // which is top-down row 10. Rounding the top-down y first would read row 11.
  EXPECT_EQ(picture.GetColorAtTopDownPosition(2.5, 10.5), Rgb(10, 3, 0));
  EXPECT_EQ(picture.GetColorAtTopDownPosition(2.49, 10.49), Rgb(10, 2, 0));
  EXPECT_EQ(picture.GetColorAtTopDownPosition(0.0, 10.51), Rgb(11, 0, 0));
  EXPECT_EQ(picture.GetColorAtTopDownPosition(7.0, 19.0), Rgb(19, 7, 0));
  // Slightly negative positions truncate towards zero and still read the first row and column.
  EXPECT_EQ(picture.GetColorAtTopDownPosition(-0.7, -0.4), Rgb(0, 0, 0));
  EXPECT_EQ(picture.GetColorAtTopDownPosition(0.0, 19.6), Rgb(19, 0, 0));
  EXPECT_EQ(picture.GetColorAtTopDownPosition(0.0, 20.6), PictureColor{});
  EXPECT_EQ(picture.GetColorAtTopDownPosition(7.6, 0.0), PictureColor{});
  EXPECT_EQ(picture.GetColorAtTopDownPosition(std::nan(""), 3.0), PictureColor{});
  EXPECT_EQ(picture.GetColorAtTopDownPosition(1e300, -1e300), PictureColor{});
}

TEST(Picture, FileRowsBecomeStoredRowsBottomUp) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(37, 33);
  WriteWithLibrary(pattern, folder.File("pattern.png"), {"png", OIIO::TypeDesc::UINT8});
  Picture loaded;
  ASSERT_TRUE(loaded.Load(folder.File("pattern.png"))) << loaded.LastError();
  EXPECT_EQ(MaxChannelDifference(loaded, pattern), 0);

  // The first row of the file is the top of the picture, the last stored row.
  auto in = OIIO::ImageInput::open(folder.File("pattern.png"));
  ASSERT_TRUE(in);
  std::vector<uint8_t> file_pixels(3 * static_cast<size_t>(pattern.Width()) * pattern.Height());
  ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, file_pixels.data()));
  const int top = pattern.Height() - 1;
  EXPECT_EQ(loaded.GetPixelColor(0, top), Rgb(file_pixels[0], file_pixels[1], file_pixels[2]));
  EXPECT_EQ(loaded.GetPixelColor(1, top), Rgb(file_pixels[3], file_pixels[4], file_pixels[5]));
}

// Each form of each format reads to the pixels of a PNG of the same picture.
TEST(Picture, EveryFormatReadsLikeThePng) {
  using OIIO::TypeDesc;
  const std::vector<FileForm> forms = {
      {"png", TypeDesc::UINT16},
      {"png", TypeDesc::UINT8, Layout::kRgba},
      {"png", TypeDesc::UINT8, Layout::kGrey},
      {"png", TypeDesc::UINT8, Layout::kGreyAlpha},
      // Quality 100 without chroma subsampling: quantisation plus the decoder's own rounding.
      {"jpg", TypeDesc::UINT8, Layout::kRgb, 0, 5},
      {"jpg", TypeDesc::UINT8, Layout::kGrey, 0, 5},
      {"tif", TypeDesc::UINT8},
      {"tif", TypeDesc::UINT16},
      {"tif", TypeDesc::FLOAT},
      {"tif", TypeDesc::UINT8, Layout::kRgba},
      {"tif", TypeDesc::UINT16, Layout::kGrey},
      {"bmp", TypeDesc::UINT8},
      {"bmp", TypeDesc::UINT8, Layout::kGrey},  // written with a grey palette
      {"gif", TypeDesc::UINT8},                 // palette of the picture's 64 colours
      {"tga", TypeDesc::UINT8},
      {"tga", TypeDesc::UINT8, Layout::kRgba},
      {"ico", TypeDesc::UINT8},
      {"ico", TypeDesc::UINT8, Layout::kRgba},
      {"jp2", TypeDesc::UINT8},
      {"j2k", TypeDesc::UINT8},
      {"ppm", TypeDesc::UINT8},
      {"pgm", TypeDesc::UINT8, Layout::kGrey},
      {"pnm", TypeDesc::UINT16},
      {"dpx", TypeDesc::UINT8},
      {"dpx", TypeDesc::UINT16, Layout::kRgb, 10},
      {"dpx", TypeDesc::UINT16, Layout::kRgb, 12},
      {"dpx", TypeDesc::UINT16},
      {"exr", TypeDesc::HALF},
      {"exr", TypeDesc::FLOAT},
      {"exr", TypeDesc::HALF, Layout::kRgba},
      {"exr", TypeDesc::HALF, Layout::kGrey},
      // Tiled files, the picture's edges cutting through tiles.
      {"tif", TypeDesc::UINT8, Layout::kRgb, 0, 0, 16},
      {"exr", TypeDesc::HALF, Layout::kRgba, 0, 0, 16},
  };
  ScratchDir folder;
  const Picture pattern = PatternPicture(37, 33);
  for (const FileForm& form : forms) {
    const bool grey = form.layout == Layout::kGrey || form.layout == Layout::kGreyAlpha;
    const std::string label = std::string(form.extension) + " " + form.type.c_str() + " " +
                              std::to_string(int(form.layout)) + " " + std::to_string(form.bits_per_sample) +
                              " tile " + std::to_string(form.tile);
    SCOPED_TRACE(label);
    const Picture& source = grey ? GreyOf(pattern) : pattern;
    const std::string stem = "case" + std::to_string(&form - forms.data());
    WriteWithLibrary(source, folder.File(stem + "-reference.png"), {"png", TypeDesc::UINT8});
    WriteWithLibrary(source, folder.File(stem + "." + form.extension), form);

    Picture png;
    Picture other;
    ASSERT_TRUE(png.Load(folder.File(stem + "-reference.png"))) << png.LastError();
    ASSERT_TRUE(other.Load(folder.File(stem + "." + form.extension))) << other.LastError();
    EXPECT_EQ(MaxChannelDifference(png, source), 0);
    EXPECT_LE(MaxChannelDifference(other, png), form.tolerance);
  }
}

TEST(Picture, JpegOfAPhotographLikePictureStaysClose) {
  // The pattern above is a worst case for JPEG; a smooth picture must come back within a few levels.
  ScratchDir folder;
  const Picture gradient = GradientPicture(64, 48);
  WriteWithLibrary(gradient, folder.File("g.jpg"), {"jpg", OIIO::TypeDesc::UINT8});
  Picture loaded;
  ASSERT_TRUE(loaded.Load(folder.File("g.jpg"))) << loaded.LastError();
  double sum = 0;
  for (size_t i = 0; i < loaded.Pixels().size(); ++i) sum += std::abs(loaded.Pixels()[i] - gradient.Pixels()[i]);
  EXPECT_LT(sum / loaded.Pixels().size(), 2.0);
}

TEST(Picture, FormatIsRecognisedFromTheContents) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(9, 7);
  for (const char* name : {"png-named.jpg", "frame.0001", "no_extension"}) {
    SCOPED_TRACE(name);
    WriteWithLibrary(pattern, folder.File("source.png"), {"png", OIIO::TypeDesc::UINT8});
    std::filesystem::rename(folder.File("source.png"), folder.File(name));
    Picture loaded;
    ASSERT_TRUE(loaded.Load(folder.File(name))) << loaded.LastError();
    EXPECT_EQ(MaxChannelDifference(loaded, pattern), 0);
  }
}

// The output formats of the program write what they are given and read back the same.
TEST(Picture, SavesByExtension) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(37, 33);
  for (const char* ext : {"png", "tif", "tiff", "bmp", "gif", "tga", "ppm", "jp2", "dpx", "exr", "ico"}) {
    SCOPED_TRACE(ext);
    const std::string path = folder.File(std::string("out.") + ext);
    ASSERT_TRUE(pattern.Save(path)) << pattern.LastError();
    Picture loaded;
    ASSERT_TRUE(loaded.Load(path)) << loaded.LastError();
    EXPECT_EQ(MaxChannelDifference(loaded, pattern), 0);
  }
  const Picture gradient = GradientPicture(64, 48);
  ASSERT_TRUE(gradient.Save(folder.File("q100.jpg"), 100));
  ASSERT_TRUE(gradient.Save(folder.File("q10.jpeg"), 10));
  EXPECT_LT(std::filesystem::file_size(folder.File("q10.jpeg")), std::filesystem::file_size(folder.File("q100.jpg")));
  Picture loaded;
  ASSERT_TRUE(loaded.Load(folder.File("q100.jpg")));
  EXPECT_LE(MaxChannelDifference(loaded, gradient), 6);  // chroma is subsampled
}

TEST(Picture, SaveRefusesWhatItCannotWrite) {
  ScratchDir folder;
  EXPECT_FALSE(Picture().Save(folder.File("empty.png")));
  const Picture pattern = PatternPicture(4, 4);
  EXPECT_FALSE(pattern.Save(folder.File("picture.unknownformat")));
  EXPECT_NE(pattern.LastError().find("picture.unknownformat"), std::string::npos);
  EXPECT_FALSE(pattern.Save(folder.File("missing-folder/picture.png")));
  EXPECT_FALSE(pattern.LastError().empty());
  EXPECT_TRUE(pattern.Save(folder.File("fine.png")));
  EXPECT_TRUE(pattern.LastError().empty());
}

// A file that cannot be read gives false, an empty picture and a message naming the file.
TEST(Picture, BadFilesAreRefusedCleanly) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(40, 30);
  ASSERT_TRUE(pattern.Save(folder.File("good.png")));
  ASSERT_TRUE(pattern.Save(folder.File("good.jpg")));
  std::ifstream good(folder.File("good.png"), std::ios::binary);
  const std::string png_bytes((std::istreambuf_iterator<char>(good)), std::istreambuf_iterator<char>());

  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder.File(name), std::ios::binary) << bytes;
    return folder.File(name);
  };
  std::string header_only = png_bytes.substr(0, 40);
  std::string bad_size = png_bytes;
  bad_size[16] = bad_size[17] = bad_size[18] = bad_size[19] = '\x7f';  // an absurd width
  const std::vector<std::string> paths = {
      folder.File("missing.png"),
      folder.path().string(),  // a folder
      write("empty.png", ""),
      write("noise.png", std::string(500, '\x5a')),
      write("text.jpg", "not a picture at all\n"),
      write("header_only.png", header_only),
      write("bad_size.png", bad_size),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Picture picture = pattern;
    EXPECT_FALSE(picture.Load(path));
    EXPECT_FALSE(picture.IsValid());
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(picture.Height(), 0);
    EXPECT_NE(picture.LastError().find(path), std::string::npos) << picture.LastError();
  }
}

}  // namespace
