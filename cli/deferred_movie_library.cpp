// The FFmpeg calls of the movie writer as the pipeline module makes them: each one opens its
// library (libavformat, libavcodec, libswscale, libavutil, by the names the build linked against)
// the first time it is called, so that only the commands that write a movie map FFmpeg and its
// hundred-odd dependencies. A library that cannot be loaded is reported once; its calls then fail
// the way FFmpeg fails (a null result or an error code), and the writer says which step failed.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Defines FFmpeg functions under their own names and signatures, so the movie writer's calls
// arrive here and are passed on through pointers looked up at run time. The first call of a
// wrapper goes through Resolve and LibraryHandle, which open the library when no earlier call has;
// the wrapper keeps the pointer in its own static, and later calls use it directly. Wrappers of
// one library share its handle. The enum values index the handle and once-flag arrays, so
// kLibraryCount must stay last.
enum MovieLibrary { kFormat, kCodec, kScale, kUtil, kLibraryCount };

// The major number comes from the headers this code was compiled with, since FFmpeg raises it when
// the binary interface changes. With LIBAVCODEC_VERSION_MAJOR at 60 the name is
// "libavcodec.so.60", whose structure layouts fit the compiled code. The default case stands for
// kUtil.
std::string SharedObjectName(MovieLibrary library) {
  switch (library) {
    case kFormat: return "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    case kCodec: return "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    case kScale: return "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);
    default: return "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
  }
}

void* LibraryHandle(MovieLibrary library) {
  static std::once_flag opened[kLibraryCount];
  static void* handles[kLibraryCount] = {};
  // Each library has its own flag, so opening one does not hold up another, and threads racing for
  // the same one wait until its handle is stored. A failed dlopen still completes the call: the
  // handle stays null, and there is neither a second attempt nor a second message. Handles are not
  // closed, which keeps the function pointers taken from them valid.
  std::call_once(opened[library], [library] {
    const std::string name = SharedObjectName(library);
    // RTLD_NOW binds the library's functions at once, so an unresolved symbol fails here, where it
    // can be reported, and not in the middle of writing a movie. RTLD_LOCAL keeps its symbols from
    // being used to resolve those of libraries loaded later.
    handles[library] = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handles[library] == nullptr) {
      // Reading dlerror also clears it, so the text is taken once and kept; a null result must not
      // reach the %s below.
      const char* why = dlerror();
      std::fprintf(stderr, "tirn-cli: cannot load %s: %s\n", name.c_str(), why ? why : "unknown error");
    }
  });
  return handles[library];
}

// Null means that the library could not be opened or that it lacks the function; only the first
// case prints a message.
void* Resolve(MovieLibrary library, const char* name) {
  void* handle = LibraryHandle(library);
  // The null check matters beyond saving a lookup: with glibc a null handle is RTLD_DEFAULT, and
  // the global search it starts could find the wrapper of the same name defined below, which would
  // then call itself without end.
  return handle ? dlsym(handle, name) : nullptr;
}

}  // namespace

// Defines FFmpeg's function `name` as a call through its library, or `failure` without it.
#define TIRN_MOVIE_CALL(library, result, name, parameters, arguments, failure)                \
  result name parameters {                                                                     \
    static const auto function = reinterpret_cast<decltype(&name)>(Resolve(library, #name));   \
    if (function == nullptr) return failure;                                                   \
    return function arguments;                                                                 \
  }

extern "C" {

// For this first entry the macro defines av_guess_format, which looks up "av_guess_format" in
// libavformat on its first call and returns nullptr when that fails. The pointer's type is taken
// from FFmpeg's own declaration, so the parameter list must repeat the header's exactly. The last
// argument has to suit the return type and read as a failure to the caller: null for pointers, a
// negative number for int, and void() for functions without a result, which makes the macro's
// return statement valid there too. A new FFmpeg call in the movie writer needs an entry here,
// under the library that exports it.
TIRN_MOVIE_CALL(kFormat, const AVOutputFormat*, av_guess_format,
                (const char* short_name, const char* filename, const char* mime_type),
                (short_name, filename, mime_type), nullptr)
TIRN_MOVIE_CALL(kFormat, int, avformat_query_codec,
                (const AVOutputFormat* ofmt, enum AVCodecID codec_id, int std_compliance),
                (ofmt, codec_id, std_compliance), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kFormat, int, avformat_alloc_output_context2,
                (AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name,
                 const char* filename),
                (ctx, oformat, format_name, filename), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kFormat, int, avio_open, (AVIOContext** s, const char* url, int flags),
                (s, url, flags), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kFormat, AVStream*, avformat_new_stream, (AVFormatContext* s, const AVCodec* c),
                (s, c), nullptr)
TIRN_MOVIE_CALL(kFormat, int, avformat_write_header, (AVFormatContext* s, AVDictionary** options),
                (s, options), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kFormat, int, av_interleaved_write_frame, (AVFormatContext* s, AVPacket* pkt),
                (s, pkt), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kFormat, int, av_write_trailer, (AVFormatContext* s), (s), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kFormat, int, avio_closep, (AVIOContext** s), (s), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kFormat, void, avformat_free_context, (AVFormatContext* s), (s), void())

TIRN_MOVIE_CALL(kCodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name),
                nullptr)
TIRN_MOVIE_CALL(kCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec),
                nullptr)
TIRN_MOVIE_CALL(kCodec, int, avcodec_open2,
                (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options),
                (avctx, codec, options), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kCodec, int, avcodec_parameters_from_context,
                (AVCodecParameters* par, const AVCodecContext* codec), (par, codec),
                AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kCodec, int, avcodec_send_frame, (AVCodecContext* avctx, const AVFrame* frame),
                (avctx, frame), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kCodec, int, avcodec_receive_packet, (AVCodecContext* avctx, AVPacket* avpkt),
                (avctx, avpkt), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kCodec, AVPacket*, av_packet_alloc, (void), (), nullptr)
TIRN_MOVIE_CALL(kCodec, void, av_packet_free, (AVPacket** pkt), (pkt), void())
TIRN_MOVIE_CALL(kCodec, void, av_packet_rescale_ts,
                (AVPacket* pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst),
                void())
TIRN_MOVIE_CALL(kCodec, void, avcodec_free_context, (AVCodecContext** avctx), (avctx), void())

TIRN_MOVIE_CALL(kScale, struct SwsContext*, sws_getContext,
                (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                 enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                 SwsFilter* dstFilter, const double* param),
                (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param),
                nullptr)
TIRN_MOVIE_CALL(kScale, const int*, sws_getCoefficients, (int colorspace), (colorspace), nullptr)
TIRN_MOVIE_CALL(kScale, int, sws_setColorspaceDetails,
                (struct SwsContext* c, const int inv_table[4], int srcRange, const int table[4],
                 int dstRange, int brightness, int contrast, int saturation),
                (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation), -1)
TIRN_MOVIE_CALL(kScale, int, sws_scale,
                (struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[],
                 int srcSliceY, int srcSliceH, uint8_t* const dst[], const int dstStride[]),
                (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride), AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kScale, void, sws_freeContext, (struct SwsContext* swsContext), (swsContext),
                void())

TIRN_MOVIE_CALL(kUtil, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
                (errnum, errbuf, errbuf_size), -1)
TIRN_MOVIE_CALL(kUtil, AVFrame*, av_frame_alloc, (void), (), nullptr)
TIRN_MOVIE_CALL(kUtil, void, av_frame_free, (AVFrame** frame), (frame), void())
TIRN_MOVIE_CALL(kUtil, int, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align),
                AVERROR(ENOSYS))
TIRN_MOVIE_CALL(kUtil, int, av_frame_make_writable, (AVFrame* frame), (frame), AVERROR(ENOSYS))

}  // extern "C"
