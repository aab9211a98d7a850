// The solve and the selection explain a refusal in the command line's words: the motion types'
// and camera models' constants ("(FREE_MOVE)", "(0x1114)") and its options ("--focal"). The
// window shows those texts naming its own controls instead.
#pragma once

#include <string>

namespace tirn {

// The text with every motion type, camera model and option the command line names replaced by
// the property page control that sets it: "(FREE_MOVE)" becomes "(Property > Sequence > General >
// Motion type "Free Move")", "(0x1114)" "(Property > Camera > Advanced > Type "Variable")",
// "--focal" "Property > Camera > Advanced > Initial". The sentences around them stay as they are.
std::string InWindowWords(const std::string& text);

}  // namespace tirn
