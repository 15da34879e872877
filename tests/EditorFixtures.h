#pragma once

#include <dlfcn.h>
#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor.h"
#include "ProcessorFixtures.h"

namespace juce
{
    // JUCE's message loop step; a test's main thread is the message thread and pumps it by hand.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

/** Helpers for looking at what the editor's controls draw and for driving them with the mouse. */
namespace EditorFixtures
{
    /** A strip whose frame i is filled with a colour that names i in its red byte. */
    inline juce::Image numberedStrip (int width, int frameHeight, int frames)
    {
        juce::Image strip (juce::Image::ARGB, width, frameHeight * frames, true);
        juce::Graphics g (strip);

        for (int i = 0; i < frames; ++i)
        {
            g.setColour (juce::Colour ((juce::uint8) i, (juce::uint8) (255 - i), (juce::uint8) 0x80));
            g.fillRect (0, i * frameHeight, width, frameHeight);
        }

        return strip;
    }

    /** The frame of a numberedStrip that a pixel shows, or -1 where nothing opaque was drawn. */
    inline int frameShownAt (const juce::Image& image, int x, int y)
    {
        const auto pixel = image.getPixelAt (x, y);
        return pixel.getAlpha() == 255 ? (int) pixel.getRed() : -1;
    }

    /** What a component paints, children included, at its own size. */
    inline juce::Image render (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

    inline bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                    return false;

        return true;
    }

    /** Runs the message loop for a while, as a host's would between other calls. */
    inline void pumpMessagesFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** Settings options that keep both the all-users and the user's settings file in one test folder. */
    inline juce::PropertiesFile::Options settingsIn (const juce::File& folder)
    {
        auto options = GuipluginAudioProcessorEditor::defaultSettingsOptions();
        options.folderName = folder.getFullPathName();
        return options;
    }

    inline juce::File settingsFileIn (const juce::File& folder)
    {
        return settingsIn (folder).getDefaultFile();
    }

    inline juce::Component* childNamed (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
            if (child->getName() == name)
                return child;

        return nullptr;
    }

    template <typename ComponentType>
    ComponentType* nthChildOfType (juce::Component& parent, int n = 0)
    {
        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                if (n-- == 0)
                    return typed;

        return nullptr;
    }

    /** Sends real mouse events through a window's peer, so hit-testing and transforms take part. */
    class Mouse
    {
    public:
        explicit Mouse (juce::Component& window) : peer (*window.getPeer()) {}

        void click (juce::Point<float> position, juce::ModifierKeys keys = {})
        {
            send (position, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
            send (position, keys);
        }

        void rightClick (juce::Point<float> position)
        {
            send (position, juce::ModifierKeys::rightButtonModifier);
            send (position, {});
        }

        void doubleClick (juce::Point<float> position)
        {
            click (position);
            click (position);
        }

        /** A press a while after the last event, so that it never makes a double-click with it. */
        void press (juce::Point<float> position, juce::ModifierKeys keys = {})
        {
            time += separateClickGap;
            send (position, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
        }

        /** Moves with the left button held, in steps of a few pixels as a hand would. */
        void dragTo (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys keys = {})
        {
            constexpr int steps = 8;
            for (int i = 1; i <= steps; ++i)
                send (from + (to - from) * ((float) i / steps), keys.withFlags (juce::ModifierKeys::leftButtonModifier));
        }

        void release (juce::Point<float> position, juce::ModifierKeys keys = {}) { send (position, keys); }

        /** Moves without a button; the keys held are also those a following wheel turn sees. Hovering asks
            where the system's pointer is, so that is moved there too. */
        void moveTo (juce::Point<float> position, juce::ModifierKeys keys = {})
        {
            juce::Desktop::setMousePosition (peer.localToGlobal (position).roundToInt());
            send (position, keys);
        }

        void wheel (juce::Point<float> position, float deltaY)
        {
            time += 10;
            juce::MouseWheelDetails details;
            details.deltaX = 0.0f;
            details.deltaY = deltaY;
            details.isReversed = false;
            details.isSmooth = false;
            details.isInertial = false;
            peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position, time, details);
        }

    private:
        void send (juce::Point<float> position, juce::ModifierKeys keys)
        {
            // Event times only need to be close together for two clicks to count as a double-click.
            time += 10;
            // Keys held come from the system's own record, which a real keyboard keeps up to date.
            juce::ModifierKeys::currentModifiers = keys;
            peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, keys,
                                   juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                   time);
        }

        static constexpr juce::int64 separateClickGap = 2000;

        juce::ComponentPeer& peer;
        juce::int64 time = juce::Time::currentTimeMillis();
    };

    /** Sends key presses through a window's peer, to whatever holds the keyboard focus. */
    inline bool pressKey (juce::Component& window, int keyCode, juce::ModifierKeys keys = {})
    {
        return window.getPeer()->handleKeyPress (juce::KeyPress (keyCode, keys, 0));
    }

    /** Runs the message loop until the condition holds, a bounded number of rounds, for asynchronous
        steps such as a button's click from the keyboard or a menu's answer. */
    inline bool pumpUntil (const std::function<bool()>& condition)
    {
        constexpr int rounds = 2000;

        for (int i = 0; i < rounds && ! condition(); ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);

        return condition();
    }

    /** Outside a standalone app JUCE leaves X errors to Xlib's default handler, which exits. A bare Xvfb
        has no window manager to create some of the atoms JUCE sets on a new window, so tolerate X errors
        the way hosts do. */
    inline void tolerateXErrors()
    {
        static const bool installed = []
        {
            using Handler = int (*) (void*, void*);
            auto* x11 = dlopen ("libX11.so.6", RTLD_NOW);
            auto* setHandler = x11 != nullptr ? (Handler (*) (Handler)) dlsym (x11, "XSetErrorHandler") : nullptr;
            if (setHandler == nullptr)
                return false;

            setHandler ([] (void*, void*) { return 0; });
            return true;
        }();

        juce::ignoreUnused (installed);
    }

    /** Puts a component in a window of its own, as a host would, so that it has a peer. */
    class OnScreen
    {
    public:
        explicit OnScreen (juce::Component& c) : component (c)
        {
            tolerateXErrors();
            component.addToDesktop (0);
            component.setVisible (true);
        }

        ~OnScreen() { component.removeFromDesktop(); }

    private:
        juce::Component& component;
    };
}
