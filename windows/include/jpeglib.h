// JUCE includes libjpeg's header inside its own namespace and then names `boolean` there. With
// MinGW, Windows' rpcndr.h has already declared `boolean` globally, so libjpeg does not declare it
// again and the namespace lacks it: this header, found first, brings the global one in.
#include_next <jpeglib.h>

using ::boolean;
