// Leak-checker settings of the model tests: leaks inside third-party decoders that no caller can avoid.
//
// The PNG reader of OpenImageIO formats an error message inside a libpng callback; libpng then
// jumps out of the callback past the message's destructor, so every PNG whose header is cut short
// leaks that one string. The tests feed such files on purpose. The library is built without frame
// pointers, so the recorded stack often ends at the message function itself.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:OpenImageIO_v2_4::PNGInput::PngReadCallback\n"
         "leak:OpenImageIO_v2_4::ImageInput::geterror\n";
}
