/*
 * Implements the host's side of a VST3 session, so a test can call a plug-in and watch what it
 * calls back. A test fills ParameterChanges, one ParamValueQueue per parameter, and passes it into
 * a block; ComponentHandler gathers restarts and edits for the test to read later. For the editor,
 * PlugFrame ties HostWindow and EventLoop together: resizes go to the window and, on Linux,
 * handlers and timers go to the loop. Nothing is dispatched in the background, so the editor's
 * messages, descriptors and timers are served while EventLoop::run executes on the calling thread.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "../Vst3HostFixtures.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#pragma GCC diagnostic pop

#ifdef _WIN32
 #include <windows.h>
#else
 #include <X11/Xlib.h>
 #include <poll.h>
#endif

/** What the conformance host hands the plug-in: parameter changes with points inside the block, a
    stream for the state, the component handler that hears restarts, and the editor's frame with the
    window it is attached to. None of them is reference counted: they live on the host's stack for
    longer than the plug-in holds them. */
namespace Vst3Conformance
{
    using namespace Steinberg;
    using namespace Vst3HostFixtures;

    template <typename... Interfaces>
    class HostObject : public Interfaces...
    {
    public:
        // The fold tries the interfaces in order and stops at the first whose id matches; the
        // comma expression stores the pointer and then yields true. The static_cast matters with
        // several bases, since each has its own address within the object. An unknown id leaves
        // null in object and gives kNoInterface.
        tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
        {
            *object = nullptr;
            const bool found = (... || (FUnknownPrivate::iidEqual (iid, Interfaces::iid.toTUID()) && (*object = static_cast<Interfaces*> (this), true)));
            // With several interfaces FUnknown is a base more than once, so a direct cast would be
            // ambiguous. Going through the first interface resolves that and gives the same
            // FUnknown pointer on each call, which comparisons of object identity need.
            if (! found && FUnknownPrivate::iidEqual (iid, FUnknown::iid.toTUID()))
                *object = static_cast<FUnknown*> (static_cast<typename std::tuple_element<0, std::tuple<Interfaces...>>::type*> (this));
            return *object != nullptr ? kResultOk : kNoInterface;
        }
        // The count is a constant and release never deletes, so a plug-in that releases too often
        // or too rarely does not affect the object's lifetime.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };

    /** One parameter's points in one block, with room allocated up front. */
    class ParamValueQueue final : public HostObject<Vst::IParamValueQueue>
    {
    public:
        // Points beyond the 64th are dropped without notice by add, while addPoint tells the
        // caller with kResultFalse. With the fixed array neither of them allocates while a block
        // is processed.
        static constexpr int capacity = 64;

        void reset (Vst::ParamID newId) { id = newId; count = 0; }
        void add (int32 offset, Vst::ParamValue value) { if (count < capacity) points[(size_t) count++] = { offset, value }; }
        // Needs at least one point, since the index is count - 1.
        Vst::ParamValue lastValue() const { return points[(size_t) count - 1].value; }

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return count; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            if (index < 0 || index >= count)
                return kInvalidArgument;
            sampleOffset = points[(size_t) index].offset;
            value = points[(size_t) index].value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
        {
            if (count >= capacity)
                return kResultFalse;
            index = count;
            add (sampleOffset, value);
            return kResultOk;
        }

    private:
        struct Point { int32 offset; Vst::ParamValue value; };
        Vst::ParamID id = 0;
        int32 count = 0;
        Point points[capacity] {};
    };

    /** The parameter changes of one block, in or out. */
    class ParameterChanges final : public HostObject<Vst::IParameterChanges>
    {
    public:
        static constexpr int capacity = 64;

        void clear() { count = 0; }
        // Each parameter has one queue per block, so a second call with the same id returns the
        // queue that already holds its points. A newly taken queue is reset, because clear puts
        // back just the count and leaves the queues' old ids and points in place.
        ParamValueQueue& queueFor (Vst::ParamID id)
        {
            for (int32 i = 0; i < count; ++i)
                if (queues[(size_t) i].getParameterId() == id)
                    return queues[(size_t) i];
            auto& queue = queues[(size_t) std::min (count++, capacity - 1)];
            queue.reset (id);
            return queue;
        }

        int32 PLUGIN_API getParameterCount() override { return count; }
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            return index >= 0 && index < count ? &queues[(size_t) index] : nullptr;
        }
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
        {
            if (count >= capacity)
                return nullptr;
            auto& queue = queueFor (id);
            index = (int32) (&queue - queues);
            return &queue;
        }

    private:
        int32 count = 0;
        ParamValueQueue queues[capacity];
    };

    /** Hears the controller's edits and restarts; the plug-in may call it from any thread. */
    class ComponentHandler final : public HostObject<Vst::IComponentHandler>
    {
    public:
        // restartComponent ORs its flags in, so two restarts with different flags between two
        // reads are both kept. The reader clears the bits it has dealt with.
        std::atomic<int32> restartFlags { 0 };
        std::atomic<int> edits { 0 };

        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { ++edits; return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API restartComponent (int32 flags) override { restartFlags |= flags; return kResultOk; }
    };

#ifdef _WIN32
    /** The host's UI thread: Windows messages dispatched for a while. */
    class EventLoop
    {
    public:
        // Runs at least one pass, even for 0 ms, and empties the message queue before it looks at
        // the clock. PeekMessageW with a null window takes the messages of the calling thread, so
        // this must run on the thread that created the windows.
        void run (int milliseconds)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
            do
            {
                MSG message;
                while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
                {
                    TranslateMessage (&message);
                    DispatchMessageW (&message);
                }
                Sleep (2);
            } while (std::chrono::steady_clock::now() < end);
        }
    };

    /** A top-level window that the editor is attached to. */
    class HostWindow
    {
    public:
        HostWindow()
        {
            WNDCLASSW windowClass {};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW (nullptr);
            windowClass.lpszClassName = L"QV7RConformanceHost";
            RegisterClassW (&windowClass);
            window = CreateWindowExW (0, windowClass.lpszClassName, L"QV7R conformance", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                      0, 0, 800, 600, nullptr, nullptr, windowClass.hInstance, nullptr);
        }
        ~HostWindow() { if (window != nullptr) DestroyWindow (window); }

        std::string problem() const { return window != nullptr ? "" : "cannot create a window"; }
        void* handle() const { return window; }
        static inline const char* const platformType = kPlatformTypeHWND;
        bool holdsChild() const { return GetWindow (window, GW_CHILD) != nullptr; }
        void resize (int width, int height) { SetWindowPos (window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER); }

    private:
        HWND window = nullptr;
    };
#else
    /** The host's UI thread: the run loop that JUCE's wrapper on Linux asks the frame for, through
        which the editor hears its X connection and its messages. */
    class EventLoop final : public HostObject<Linux::IRunLoop>
    {
    public:
        // The pointer is kept without a reference, so the handler must be unregistered before it
        // is destroyed. One handler may be entered several times with different descriptors;
        // unregistering drops them together.
        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            handlers.push_back ({ handler, fd });
            return kResultOk;
        }
        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.handler == handler; }),
                            handlers.end());
            return kResultOk;
        }
        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
        {
            // The start time counts as the last tick, so the first onTimer comes one interval
            // after registration instead of at once.
            timers.push_back ({ handler, std::chrono::milliseconds (milliseconds), std::chrono::steady_clock::now() });
            return kResultOk;
        }
        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
        {
            timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }),
                          timers.end());
            return kResultOk;
        }

        // One pass waits for descriptors, calls the handlers that have input and then the timers
        // that are due. The time is checked after a pass, so run (0) still makes one, and a slow
        // handler can make the call last longer than asked.
        void run (int milliseconds)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
            do
            {
                // Handlers may register and unregister while they run: work on a copy.
                const auto watched = handlers;
                std::vector<pollfd> fds;
                for (const auto& h : watched)
                    fds.push_back ({ h.fd, POLLIN, 0 });
                // The wait of at most 2 ms keeps the timers and the end time looked at while the
                // descriptors are quiet; with no descriptors it is a plain pause.
                poll (fds.data(), (nfds_t) fds.size(), 2);
                // A handler called earlier in this pass may have unregistered this one, so the
                // live list is asked again before the call.
                for (size_t i = 0; i < fds.size(); ++i)
                    if ((fds[i].revents & POLLIN) != 0 && isRegistered (watched[i]))
                        watched[i].handler->onFDIsSet (watched[i].fd);

                const auto now = std::chrono::steady_clock::now();
                for (auto& timer : std::vector<Timer> (timers))
                    if (now - timer.last >= timer.interval)
                    {
                        timer.handler->onTimer();
                        // timer is a copy, so the new tick time has to be written to the live
                        // entry, if onTimer has left it there. With a 10 ms interval and now at 25
                        // ms, the next call is due from 35 ms on.
                        for (auto& t : timers)
                            if (t.handler == timer.handler)
                                t.last = now;
                    }
            } while (std::chrono::steady_clock::now() < end);
        }

    private:
        struct Handler { Linux::IEventHandler* handler; Linux::FileDescriptor fd; };
        struct Timer { Linux::ITimerHandler* handler; std::chrono::milliseconds interval; std::chrono::steady_clock::time_point last; };

        bool isRegistered (const Handler& h) const
        {
            return std::any_of (handlers.begin(), handlers.end(), [&h] (const auto& other) { return other.handler == h.handler && other.fd == h.fd; });
        }

        std::vector<Handler> handlers;
        std::vector<Timer> timers;
    };

    /** A top-level X window on the display that DISPLAY names (Xvfb in the tests). */
    class HostWindow
    {
    public:
        HostWindow()
        {
            // Xlib's own handler ends the process on any protocol error. Hosts install one that goes on,
            // and JUCE leaves that to the host in a plug-in (it trips over atoms that only a window
            // manager defines, which Xvfb lacks).
            XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
            // On failure display stays null, which problem() reports and the destructor checks;
            // holdsChild and resize need an open display.
            display = XOpenDisplay (nullptr);
            if (display == nullptr)
                return;
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
            XMapWindow (display, window);
            // XSync returns once the server has handled the requests, so the window exists before
            // its id is handed to another connection.
            XSync (display, False);
        }
        ~HostWindow()
        {
            if (display == nullptr)
                return;
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        std::string problem() const { return display != nullptr ? "" : "cannot open the X display (is DISPLAY set? run under xvfb-run -a)"; }
        void* handle() const { return reinterpret_cast<void*> (window); }
        static inline const char* const platformType = kPlatformTypeX11EmbedWindowID;
        bool holdsChild() const
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            XSync (display, False);
            XQueryTree (display, window, &root, &parent, &children, &count);
            if (children != nullptr)
                XFree (children);
            return count > 0;
        }
        void resize (int width, int height) { XResizeWindow (display, window, (unsigned) width, (unsigned) height); XSync (display, False); }

    private:
        Display* display = nullptr;
        ::Window window = 0;
    };
#endif

    /** The editor's frame: a resize the view asks for is given to the window and the view, as hosts do. */
    class PlugFrame final : public HostObject<IPlugFrame
                                           #ifndef _WIN32
                                              , Linux::IRunLoop
                                           #endif
                                              >
    {
    public:
        PlugFrame (EventLoop& loopToUse, HostWindow& windowToUse) : loop (loopToUse), window (windowToUse) {}

        int resizeRequests = 0;

        // The window takes the new size before the view is told, so the editor lays itself out in
        // a window that already has it. The caller gets whatever onSize answers.
        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
        {
            if (view == nullptr || newSize == nullptr)
                return kInvalidArgument;
            ++resizeRequests;
            window.resize (newSize->getWidth(), newSize->getHeight());
            return view->onSize (newSize);
        }

       #ifndef _WIN32
        // The frame itself answers the query for IRunLoop, so these four forward to the shared
        // loop; what is registered here is served when the test calls loop.run.
        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override { return loop.registerEventHandler (handler, fd); }
        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override { return loop.unregisterEventHandler (handler); }
        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override { return loop.registerTimer (handler, milliseconds); }
        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override { return loop.unregisterTimer (handler); }
       #endif

    private:
        EventLoop& loop;
        HostWindow& window;
    };
}
