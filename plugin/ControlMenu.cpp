/*
 * Gathers the control's own entry and the host's entries into one popup, built afresh for each
 * call, and shows it.
 */
#include "ControlMenu.h"

namespace ControlMenu
{
    juce::PopupMenu build (const juce::AudioProcessorEditor& editor, const juce::AudioProcessorParameter& parameter,
                           std::function<void()> enterValue)
    {
        juce::PopupMenu menu;

        if (enterValue != nullptr)
            menu.addItem (enterValueText, std::move (enterValue));

        if (auto* host = editor.getHostContext())
        {
            if (const auto hostMenu = host->getContextMenuForParameter (&parameter))
            {
                // With an empty enterValue the host's items stand first, and no line is drawn
                // above them.
                if (menu.getNumItems() > 0)
                    menu.addSeparator();

                const auto hostItems = hostMenu->getEquivalentPopupMenu();

                for (juce::PopupMenu::MenuItemIterator item (hostItems); item.next();)
                    menu.addItem (item.getItem());
            }
        }

        return menu;
    }

    void show (const juce::AudioProcessorEditor& editor, juce::Component& control,
               const juce::AudioProcessorParameter& parameter, std::function<void()> enterValue)
    {
        auto menu = build (editor, parameter, std::move (enterValue));

        // The call returns before the user chooses, so whatever enterValue captures must still
        // exist when the item runs.
        if (menu.getNumItems() > 0)
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&control));
    }
}
