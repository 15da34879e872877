// The identifiers of the editor's interfaces, which the SDK's own lists (compiled beside this) leave out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/gui/iplugview.h>
#pragma GCC diagnostic pop

namespace Steinberg
{
    DEF_CLASS_IID (IPlugView)
    DEF_CLASS_IID (IPlugFrame)

   #ifndef _WIN32
    namespace Linux
    {
        DEF_CLASS_IID (IEventHandler)
        DEF_CLASS_IID (ITimerHandler)
        DEF_CLASS_IID (IRunLoop)
    }
   #endif
}
