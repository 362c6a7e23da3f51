/*
 * Builds a plug-in editor from a list of short text entries: the constructor turns each entry into
 * a grid cell, a section header or the bypass button, and the resulting control records drive
 * layout, painting and mouse handling. Parameter attachments carry values both ways, so buttons
 * take their text and lit state from the parameter and do not toggle themselves. A timer started
 * at the end of construction polls latency, button status texts and the meter source, and asks for
 * repaints of just the areas concerned. Painting leaves behind the latency it showed, which the
 * timer compares against. Controls, groups and sections are filled during construction, before the
 * first layout.
 */
#include "Editor.h"
#include "NeonBackdrop.h"

#include <BinaryData.h>

#include <cmath>
#include <cstdlib>

namespace qv
{
namespace
{
// Rows are 4 px taller than the cells in them, 126 against 122 and 210 against 206, which leaves
// the gap between rows.
constexpr int kRowHeight = 126;
constexpr int kTallRowHeight = 210;
constexpr int kCellHeight = 122;
constexpr int kTallCellHeight = 206;

// Everything but headers and the bypass entry takes a cell, including blanks, reset buttons and
// parameters whose identifier turns out to be unknown.
bool isGridEntry (const juce::String& entry) { return ! entry.startsWith ("#") && ! entry.startsWith ("!"); }

// The clamp keeps the result usable as an index into three entries. 0.5 gives 0, 1.5 gives 2, and
// 7 gives 2.
int nearestIndex (float v) { return juce::jlimit (0, 2, (int) std::nearbyint (v)); } // ties to even
} // namespace

Editor::Editor (juce::AudioProcessor& owner, juce::AudioProcessorValueTreeState& state, juce::StringArray specs,
                juce::String titleText, juce::String meterCaption, std::function<float()> source, float range,
                std::function<juce::String()> textSource)
    : AudioProcessorEditor (owner),
      apvts (state),
      title (std::move (titleText)),
      meterLabel (std::move (meterCaption)),
      meterSource (std::move (source)),
      meterTextSource (std::move (textSource)),
      meterRange (range)
{
    // Undone in the destructor, because the component keeps only a pointer to this member.
    setLookAndFeel (&look);
    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

    int counted = 0;
    for (const auto& entry : specs)
        counted += isGridEntry (entry) ? 1 : 0;
    // At least one column even for an empty list, so the row logic below always terminates a row;
    // nine cells give six columns and a second row with three.
    columns = juce::jlimit (1, 6, counted);

    // Lay the entries into the grid, row by row; a tall cell makes its whole row tall.
    int column = 0, running = 0, rowHeight = kRowHeight;
    // Moves to the next cell. The row's height is added only when the row fills up, so a tall cell
    // anywhere in the row still counts, and the height then falls back to normal for the next row.
    auto advance = [&] {
        if (++column == columns)
        {
            running += rowHeight;
            column = 0;
            rowHeight = kRowHeight;
        }
    };

    for (const auto& entry : specs)
    {
        if (entry.startsWith ("#"))
        {
            // A header closes a row that is only partly filled. A row that just became full was
            // already added by advance() and left column at 0, so it is not counted twice.
            if (column > 0)
            {
                running += rowHeight;
                rowHeight = kRowHeight;
            }
            column = 0;
            // 10 px of air above each header except one at the very top, then 30 px for the header
            // itself. With one normal row before it, a header sits at 126 + 10 = 136 and its cells
            // start at 166.
            if (running > 0 || ! sections.empty())
                running += 10;
            sections.push_back ({ entry.substring (1), running });
            running += 30;
        }
        else if (entry.startsWith ("!"))
        {
            addBypass (entry.substring (1));
        }
        else if (entry == "_")
        {
            advance();
        }
        else if (entry.startsWith ("*"))
        {
            addReset (entry, column * kCellWidth, running);
            advance();
        }
        else
        {
            bool tall = false;
            // The out parameter reports a tall cell even when the identifier is unknown, so the
            // row keeps the height its entry asked for. It must be applied before advance(), which
            // may add the row's height at once.
            addParameter (entry, column * kCellWidth, running, tall);
            if (tall)
                rowHeight = kTallRowHeight;
            advance();
        }
    }

    // The last row is added here when it did not fill up, since advance() only adds full rows.
    if (column > 0)
        running += rowHeight;

    if (std::getenv ("QV_NEON") != nullptr)
        setNeonBackdrop (false);

    // 7 px extra make room for group outlines, which reach below their cells. Two normal rows
    // without groups need 252 + 56 = 308 px; a single row would need 182 and gets the minimum of
    // 220.
    const int contentHeight = running + (groups.empty() ? 0 : 7) + 56;
    // Setting the size runs resized(), which places the controls, so this has to follow the loop
    // that creates them.
    setSize (columns * kCellWidth + 260, std::max (220, contentHeight));

    // The sliders made their value boxes when they were created, before they had this editor's look;
    // let every child make its parts again with it.
    sendLookAndFeelChange();
    // Started last, so that no callback can meet a half-built editor.
    startTimer (33);
}

juce::String Editor::meterValueText (float level)
{
    // Rounded here rather than by the number formatting, which rounds an exact half to even and keeps
    // the sign of a negative zero.
    const double tenths = std::round (-(double) level * 10.0);
    // The reading is shown with its sign turned: 6.25 becomes -62.5 tenths, rounds away from zero
    // to -63 and reads "-6.3 dB". 0.04 rounds to a negative zero, which the comparison replaces,
    // so it reads "0.0 dB".
    return juce::String (tenths == 0.0 ? 0.0 : tenths / 10.0, 1) + " dB";
}

Editor::~Editor()
{
    // No more callbacks may arrive once the members they read start to go away.
    stopTimer();
    // The look is a member of this editor and must not be in use any more when it is destroyed.
    setLookAndFeel (nullptr);
}

// Installs the backdrop painter and empties both of its caches, so the next paint renders from
// scratch. Calling it again is therefore a way to force a new rendering.
void Editor::setNeonBackdrop (bool)
{
    backdropImage = {};
    backdropShown = {};
    backdrop = [this] (juce::Graphics& g, juce::Rectangle<int> area) {
        const int w = area.getWidth(), h = area.getHeight();

        // The first cache depends only on the area's size, not on the display scale, so moving to
        // another display reuses it and only repeats the cheaper reduction below.
        if (! (backdropImage.isValid() && backdropImage.getWidth() == 2 * w && backdropImage.getHeight() == 2 * h))
        {
            if (w == 0 && h == 0)
                return;

            backdropImage = juce::Image (juce::Image::ARGB, 2 * w, 2 * h, true);
            juce::Graphics offscreen (backdropImage);
            offscreen.addTransform (juce::AffineTransform::scale (2.0f));
            paintNeonBackdrop (offscreen, area.toFloat());
            // The reduced copy was made from the previous rendering and may still have the right
            // size, so the size test alone would keep it.
            backdropShown = {};
        }

        // The double-size rendering is brought down to the physical pixels in force once, not on every
        // paint; each paint then copies it pixel for pixel.
        const float physical = g.getInternalContext().getPhysicalPixelScaleFactor();
        // An area of 884 x 308 at a scale of 0.75 needs 663 x 231 pixels, and at 2.0 it needs 1768
        // x 616. Rounding up keeps a fractional last pixel covered.
        const int pw = (int) std::ceil ((float) w * physical), ph = (int) std::ceil ((float) h * physical);
        if (! (backdropShown.isValid() && backdropShown.getWidth() == pw && backdropShown.getHeight() == ph))
        {
            backdropShown = juce::Image (juce::Image::ARGB, std::max (1, pw), std::max (1, ph), true);
            juce::Graphics down (backdropShown);
            // The source is already at twice the logical size, hence the half: at 0.75 the factor
            // is 0.375, and 1768 px come down to 663.
            down.drawImageTransformed (backdropImage, juce::AffineTransform::scale (0.5f * physical));
        }

        const juce::Graphics::ScopedSaveState saved (g);
        // Dividing by the physical scale cancels the one already in force, so one image pixel
        // lands on one display pixel. The move to the area's corner comes after the scaling and
        // stays in logical units.
        g.addTransform (juce::AffineTransform::scale (1.0f / physical).translated (area.toFloat().getPosition()));
        g.drawImageAt (backdropShown, 0, 0);
    };
    repaint();
}

//==============================================================================
void Editor::addBypass (const juce::String& id)
{
    auto* param = apvts.getParameter (id);
    // An unknown identifier leaves bypassButton null, which resized() checks for.
    if (param == nullptr)
        return;

    bypassButton = std::make_unique<juce::TextButton> ("BYPASS");
    bypassButton->getProperties().set ("qvFlat", true);
    bypassButton->getProperties().set ("qvPower", true);
    bypassButton->setColour (juce::TextButton::buttonOnColourId, kBlue);
    bypassButton->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (*bypassButton);

    // The parameter drives the button without notification, so a change from the host or an
    // automation lane cannot come back as a click.
    bypassAttachment = std::make_unique<juce::ParameterAttachment> (
        *param, [this] (float v) { bypassButton->setToggleState (v > 0.5f, juce::dontSendNotification); }, nullptr);
    // A click only writes the parameter, wrapped in a begin and end of gesture for the host; the
    // lit state follows through the callback above.
    bypassButton->onClick = [this, param] { bypassAttachment->setValueAsCompleteGesture (param->getValue() > 0.5f ? 0.0f : 1.0f); };
    bypassAttachment->sendInitialUpdate();
}

// Takes an entry of the form "*TEXT:id1,id2": "*RESET:thr, ratio" gives a button reading RESET
// that puts thr and ratio back to their defaults. Unknown identifiers in the list are passed over
// on each click.
void Editor::addReset (const juce::String& entry, int x, int y)
{
    auto* c = controls.add (new Control());
    c->x = x;
    c->y = y;
    addAndMakeVisible (c->label);

    c->button = std::make_unique<juce::TextButton> (entry.substring (1).upToFirstOccurrenceOf (":", false, false));
    const auto ids = entry.fromFirstOccurrenceOf (":", false, false);
    c->button->onClick = [this, ids] {
        for (auto id : juce::StringArray::fromTokens (ids, ",", {}))
        {
            if (auto* param = apvts.getParameter (id.trim()))
            {
                param->beginChangeGesture();
                // Both calls work with the normalised 0 to 1 value, so no conversion is needed.
                // Each parameter gets a gesture of its own.
                param->setValueNotifyingHost (param->getDefaultValue());
                param->endChangeGesture();
            }
        }
    };
    addAndMakeVisible (*c->button);
}

// Parses an entry from the outside in: "[" and "]" mark the ends of a group, one marker out of = ~
// | ? chooses the kind of control, and ">" separates a companion parameter. "[?thr>auto" opens a
// group with a dimmed knob for thr and a companion button for auto. Returns null when the main
// identifier is unknown.
Editor::Control* Editor::addParameter (juce::String entry, int x, int y, bool& tall)
{
    const bool closes = entry.endsWith ("]");
    const bool opens = entry.startsWith ("[");
    auto rest = opens ? entry.substring (1) : entry;
    if (closes)
        rest = rest.dropLastCharacters (1);

    juce::juce_wchar marker = 0;
    if (rest.isNotEmpty() && juce::String ("=~|?").containsChar (rest[0]))
    {
        marker = rest[0];
        rest = rest.substring (1);
    }
    // Set before the parameter is looked up, so the caller gets an answer on the early return too.
    tall = marker == '|';

    const auto id = rest.upToFirstOccurrenceOf (">", false, false);
    const auto id2 = rest.fromFirstOccurrenceOf (">", false, false);

    // An identifier the tree does not know leaves its cell empty.
    auto* param = apvts.getParameter (id);
    if (param == nullptr)
        return nullptr;

    if (opens)
    {
        groupOpen = true;
        // The size before the control is added is the index the control is about to get. Starting
        // both ends there makes a one-entry group valid.
        groups.emplace_back (controls.size(), controls.size());
    }

    auto* c = controls.add (new Control());
    const int index = controls.size() - 1;
    c->x = x;
    c->y = y;
    c->paramId = id;
    c->height = tall ? kTallCellHeight : kCellHeight;

    if (groupOpen)
    {
        c->inGroup = true;
        // Each member pushes the group's end forward, so the pair holds the first and last index,
        // both inclusive.
        groups.back().second = index;
        if (closes)
            groupOpen = false;
    }

    c->label.setText (param->getName (64), juce::dontSendNotification);
    c->label.setJustificationType (juce::Justification::centred);
    c->label.setFont (makeFont (13.0f));
    addAndMakeVisible (c->label);

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);

    if (choice != nullptr)
    {
        const auto names = choice->choices;
        const int count = names.size();

        // "=" forces a list. Without it, two choices become a toggle and three become a stepping
        // button only with "~"; three without "~", and any other count, fall back to the list.
        if (marker == '=' || (count != 2 && ! (marker == '~' && count == 3)))
        {
            c->combo = std::make_unique<juce::ComboBox>();
            // Item ids start at 1 because a combo box uses 0 for nothing selected. The items must
            // be there before the attachment, which selects the current one when it is made.
            c->combo->addItemList (param->getAllValueStrings(), 1);
            addAndMakeVisible (*c->combo);
            c->comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (apvts, id, *c->combo);
        }
        else if (count == 2)
        {
            // Two-way toggle: shows the current choice, lit at the second (or, with "~", the first).
            const bool inverted = marker == '~';
            c->button = std::make_unique<juce::TextButton>();
            auto* button = c->button.get();
            addAndMakeVisible (*button);
            c->buttonAttachment = std::make_unique<juce::ParameterAttachment> (
                *param,
                [button, names, inverted] (float v) {
                    const bool on = v > 0.5f;
                    const auto text = names[on ? 1 : 0];
                    if (button->getButtonText() != text)
                    {
                        button->setButtonText (text);
                        button->repaint();
                    }
                    // Comparing with inverted flips the lamp but not the text: with "~", the first
                    // choice is shown lit and the second dark.
                    button->setToggleState (on != inverted, juce::dontSendNotification);
                },
                nullptr);
            // With two choices the normalised value equals the index, so it can be tested directly
            // and 0 or 1 written back as the plain value.
            button->onClick = [c, param] { c->buttonAttachment->setValueAsCompleteGesture (param->getValue() > 0.5f ? 0.0f : 1.0f); };
            c->buttonAttachment->sendInitialUpdate();
        }
        else
        {
            // Three-way button: steps through the choices; an "Off" choice is stepped to last.
            const bool hasOff = names.contains ("Off");
            // The stepping tables take "Off" to be the first choice: from 0 the button goes to 2,
            // then 1, then back to 0. Without an "Off" it runs 0, 1, 2, 0.
            c->button = std::make_unique<juce::TextButton>();
            auto* button = c->button.get();
            addAndMakeVisible (*button);
            c->buttonAttachment = std::make_unique<juce::ParameterAttachment> (
                *param,
                [button, names, hasOff] (float v) {
                    const int i = nearestIndex (v);
                    const auto text = names[i];
                    button->setColour (juce::TextButton::buttonOnColourId, hasOff && i == 2 ? kOrange : kCyan);
                    if (button->getButtonText() != text)
                    {
                        button->setButtonText (text);
                        button->repaint();
                    }
                    button->setToggleState (text != "Off", juce::dontSendNotification);
                    button->repaint();
                },
                nullptr);
            button->onClick = [c, param, hasOff] {
                static constexpr int withOff[] { 2, 0, 1 };
                static constexpr int plain[] { 1, 2, 0 };
                // The conversion back to an index matters: the middle of three choices is stored
                // as 0.5, which would round to 0 if used as it is.
                const int current = nearestIndex (param->convertFrom0to1 (param->getValue()));
                c->buttonAttachment->setValueAsCompleteGesture ((float) (hasOff ? withOff[current] : plain[current]));
            };
            c->buttonAttachment->sendInitialUpdate();
        }

        return c;
    }

    // Knob, or a vertical fader in a tall cell.
    const bool fader = marker == '|';
    // Only sliders look at the second identifier; an unknown one gives an ordinary knob with its
    // own text box.
    auto* companion = id2.isNotEmpty() ? apvts.getParameter (id2) : nullptr;

    c->slider = std::make_unique<juce::Slider> (fader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag,
                                                juce::Slider::TextBoxBelow);
    auto* slider = c->slider.get();
    // The companion button shows the value in place of the text box.
    if (companion != nullptr)
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    else
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);

    if (fader)
    {
        slider->setColour (juce::Slider::trackColourId, kCyan);
        slider->setColour (juce::Slider::backgroundColourId, juce::Colour (0xFF3A3F4D));
        slider->setColour (juce::Slider::thumbColourId, kCream);
    }

    addAndMakeVisible (*slider);
    c->sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, id, *slider);

    if (marker == '?')
    {
        c->dimmed = true;
        slider->setAlpha (0.38f);
        c->label.setAlpha (0.55f);
        // Clicks now pass through the slider to the editor, where mouseDown() wakes it.
        slider->setInterceptsMouseClicks (false, false);
    }

    if (companion != nullptr)
    {
        c->button = std::make_unique<juce::TextButton>();
        auto* button = c->button.get();
        button->setColour (juce::TextButton::buttonOnColourId, kBlue);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        addAndMakeVisible (*button);
        c->hasCompanion = true;
        c->companionParam = companion;

        juce::String onText = "BYPASS";
        // The lit text is the companion's second choice in capitals, or BYPASS when it is not a
        // choice parameter.
        if (auto* companionChoice = dynamic_cast<juce::AudioParameterChoice*> (companion); companionChoice != nullptr && companionChoice->choices.size() >= 2)
            onText = companionChoice->choices[1].toUpperCase();

        if (onText == "OFF")
        {
            button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF3A4050));
            button->setColour (juce::TextButton::textColourOnId, kCream.withAlpha ((juce::uint8) 0xcc));
        }

        // The knob is locked while its companion is on, and the companion shows the knob's value otherwise.
        auto refresh = [slider, button, companion, onText] {
            const bool on = companion->getValue() > 0.5f;
            // While locked, clicks fall through to mouseDown(), which switches the companion off
            // again.
            slider->setInterceptsMouseClicks (! on, ! on);
            const auto text = on ? onText : slider->getTextFromValue (slider->getValue());
            if (button->getButtonText() != text)
            {
                button->setButtonText (text);
                button->repaint();
            }
            button->setToggleState (on, juce::dontSendNotification);
            slider->setAlpha (on ? 0.35f : 1.0f);
        };

        c->buttonAttachment = std::make_unique<juce::ParameterAttachment> (
            *companion, [refresh] (float) { refresh(); }, nullptr);
        button->onClick = [c, companion] { c->buttonAttachment->setValueAsCompleteGesture (companion->getValue() > 0.5f ? 0.0f : 1.0f); };
        // Keeps the number on the button in step while the knob turns. The same function serves
        // both callbacks, so a change of either parameter leaves knob and button consistent.
        slider->onValueChange = refresh;
        // The slider took its initial value before onValueChange was set, and the companion's
        // attachment was not asked for an initial update, so the first state is set here.
        refresh();
    }

    return c;
}

//==============================================================================
void Editor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int left = std::min (kLeftColumn, w), top = std::min (kTopBand, h);

    gridArea = { kLeftColumn, kTopBand, columns * kCellWidth, h - 56 };

    const int rw = w - left, rh = h - top;
    const int m = std::min (70, rw);
    // At full width the meter column is 70 px with 24 px free on both sides, which leaves a bar of
    // 22 px. The 18 px above and 26 px below it hold the value and the caption that paint() draws.
    meterArea = { left + rw - m + 24, top + 18, std::max (0, m - 48), std::max (0, rh - 44) };

    if (bypassButton != nullptr)
        bypassButton->setBounds (columns * kCellWidth + 84, 11, 98, 24);

    for (auto* c : controls)
    {
        const int cx = left + c->x, cy = top + c->y;
        const int ch = c->height;
        const int lh = std::min (18, ch);
        const int y0 = cy + lh, bh = ch - lh;

        c->label.setBounds (cx, cy, kCellWidth, lh);

        // The companion button takes the bottom 20 px and the slider the rest: a 122 px cell has
        // 104 px under its label, split into 84 for the knob and 20 for the button.
        if (c->hasCompanion)
        {
            const int th = std::min (20, bh);
            c->button->setBounds (cx + 14, y0 + (bh - th) - (20 - th) / 2, 76, 20);
            c->slider->setBounds (cx, y0, kCellWidth, bh - th);
        }
        else
        {
            if (c->slider != nullptr)
                c->slider->setBounds (cx, y0, kCellWidth, bh);

            if (c->button != nullptr)
            {
                if (c->inGroup)
                    c->button->setBounds (cx + 10, y0 + (bh - 28) / 2, 84, 28);
                else
                    c->button->setBounds (cx + 6, y0 + (bh - 28) / 2, 92, 28);

                // Moves the label from the top of the cell to just above the centred button. In a
                // 122 px cell the label spans 16 to 34 and the button starts at 38, counted from
                // below the label strip.
                if (c->slider == nullptr || c->inGroup)
                    c->label.setBounds (cx, y0 + (bh - 18) / 2 - 27, kCellWidth, 18);
            }
        }

        if (c->combo != nullptr)
        {
            // The list is centred like the buttons, and its label moves down to 5 px above it.
            c->combo->setBounds (cx + 6, y0 + (bh - 26) / 2, 92, 26);
            c->label.setBounds (cx, y0 + bh / 2 - 36, kCellWidth, 18);
        }
    }
}

//==============================================================================
void Editor::mouseMove (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor());
}

// Receives clicks that dimmed or locked sliders let through, and finds the slider by its bounds
// because the event itself arrives at the editor.
void Editor::mouseDown (const juce::MouseEvent& e)
{
    const auto at = e.getPosition();

    for (auto* c : controls)
    {
        if (c->slider == nullptr || ! c->slider->getBounds().contains (at))
            continue;

        if (c->dimmed)
        {
            // The first click only wakes the knob; it does not move it.
            c->dimmed = false;
            c->slider->setAlpha (1.0f);
            c->label.setAlpha (1.0f);
            c->slider->setInterceptsMouseClicks (true, true);
            return;
        }

        if (c->companionParam != nullptr && c->companionParam->getValue() > 0.5f && c->buttonAttachment != nullptr)
        {
            // Switching the companion off runs its attachment's callback, which unlocks the knob;
            // the click itself does not move it.
            c->buttonAttachment->setValueAsCompleteGesture (0.0f);
            return;
        }
    }
}

juce::String Editor::latencyText (int samples, double sampleRate)
{
    if (samples <= 0)
        return "ZERO LATENCY";

    // An unknown sample rate gives 0.0 ms instead of a division by zero. At 48 kHz, 72 samples
    // read "1.5 ms" and 480 read "10 ms".
    const double ms = sampleRate > 0.0 ? samples * 1000.0 / sampleRate : 0.0;
    return "LATENCY " + (ms < 10.0 ? juce::String (ms, 1) : juce::String ((int) std::nearbyint (ms))) + " ms";
}

void Editor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int left = std::min (w, kLeftColumn);

    g.fillAll (kBg);

    if (backdrop)
        backdrop (g, getLocalBounds());

    if (logo.isValid())
        g.drawImage (logo, juce::Rectangle<int> (12, 12, std::max (left - 24, 0), std::max (h - 24, 0)).toFloat(),
                     juce::RectanglePlacement::centred);

    // Title and latency readout in the top band.
    const auto titleFont = makeFont (22.0f, true);
    g.setColour (kCyan);
    g.setFont (titleFont);
    g.drawText (title, juce::Rectangle<float> ((float) left + 8.0f, 0.0f, (float) std::max (w - left - 8, 0), (float) std::min (h, 44)),
                juce::Justification::centredLeft, true);
    const float titleWidth = textWidth (titleFont, title);

    auto& owner = *getAudioProcessor();
    // Remembered for timerCallback(), which keeps asking for a repaint until this matches the
    // processor's latency.
    shownLatency = owner.getLatencySamples();
    g.setColour (kCream.withAlpha ((juce::uint8) 0x73));
    g.setFont (makeFont (10.5f, true));
    g.drawText (latencyText (shownLatency, owner.getSampleRate()), juce::Rectangle<float> ((float) left + 22.0f + (float) juce::roundToInt (titleWidth), 15.0f, 150.0f, 14.0f),
                juce::Justification::centredLeft, true);

    // Section headers with a rule under each.
    for (const auto& section : sections)
    {
        g.setColour (kCyan);
        g.setFont (makeFont (15.0f, true));
        g.drawText (section.title.toUpperCase(),
                    juce::Rectangle<float> (196.0f, (float) (kTopBand + section.y), (float) (columns * kCellWidth - 12), 24.0f),
                    juce::Justification::centredLeft, true);
        g.setColour (kCyan.withAlpha ((juce::uint8) 0x59));
        g.fillRect (196, kTopBand + section.y + 23, columns * kCellWidth - 12, 1);
    }

    // Group panels: a knob followed only by buttons gets an outline that narrows around the buttons.
    for (const auto& [a, b] : groups)
    {
        const auto& first = *controls[a];
        const auto& last = *controls[b];
        const float left0 = 193.0f + (float) first.x, top = 47.0f + (float) first.y;
        const float right = left0 + (float) (last.x - first.x) + 98.0f, bottom = top + (float) first.height + 10.0f;

        // The narrowed outline needs a slider first and nothing but buttons after it. A knob with
        // a companion has both a button and a slider, so having one later in the group leads to
        // the plain rounded rectangle.
        bool knobAndButtons = b > a && first.slider != nullptr;
        for (int i = a + 1; i <= b && knobAndButtons; ++i)
            knobAndButtons = controls[i]->button != nullptr && controls[i]->slider == nullptr;

        juce::Path shape;
        if (knobAndButtons)
        {
            // The centre of the cell below its 18 px label strip, the same line resized() centres
            // the buttons on. The narrow part runs from 46 px above to 26 px below it, enough for
            // the raised label and the button.
            const float yc = (float) (kTopBand + first.y + 18) + (float) (first.height - 18) / 2.0f;
            const float tt = yc - 46.0f, tb = yc + 26.0f;
            const float x1 = (float) (kLeftColumn + first.x + kCellWidth - 8), x2 = x1 + 40.0f, xm = (x1 + x2) / 2.0f;
            shape.startNewSubPath (left0 + 8.0f, top);
            shape.lineTo (x1, top);
            // Both control points share the middle x, so the curve leaves and arrives horizontally
            // and joins the straight edges without a kink.
            shape.cubicTo (xm, top, xm, tt, x2, tt);
            shape.lineTo (right - 8.0f, tt);
            shape.quadraticTo (right, tt, right, tt + 8.0f);
            shape.lineTo (right, tb - 8.0f);
            shape.quadraticTo (right, tb, right - 8.0f, tb);
            shape.lineTo (x2, tb);
            shape.cubicTo (xm, tb, xm, bottom, x1, bottom);
            shape.lineTo (left0 + 8.0f, bottom);
            shape.quadraticTo (left0, bottom, left0, bottom - 8.0f);
            shape.lineTo (left0, top + 8.0f);
            shape.quadraticTo (left0, top, left0 + 8.0f, top);
            shape.closeSubPath();
        }
        else
        {
            shape.addRoundedRectangle (left0, top, right - left0, bottom - top, 8.0f);
        }

        g.setColour (kCyan.withAlpha ((juce::uint8) 0x08));
        g.fillPath (shape);
        g.setColour (kCyan.withAlpha ((juce::uint8) 0x2E));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
    }

    // The meter: a bar that hangs from the top and grows downwards with the reading.
    const auto meter = meterArea.toFloat();
    const float mx = meter.getX(), my = meter.getY(), mw = meter.getWidth(), mh = meter.getHeight();
    g.setColour (kPanel);
    g.fillRoundedRectangle (meter, 4.0f);
    // A range of zero leaves the bar empty, and readings beyond the range fill it and no more: 5
    // out of 20 fills a quarter.
    const float fill = meterRange > 0.0f ? juce::jlimit (0.0f, 1.0f, meterLevel / meterRange) : 0.0f;
    g.setColour (kCyan);
    g.fillRoundedRectangle ({ mx, my, mw, fill * mh }, 4.0f);

    if (meterTickStep > 0.0f)
    {
        const auto previous = g.getCurrentFont();
        g.setFont (makeFont (9.5f));
        // Stopping just short of the range leaves out a tick on the bottom edge, even when
        // repeated adding has drifted slightly. A step of 5 in a range of 20 gives 5, 10 and 15.
        for (float v = meterTickStep; v < meterRange - 0.01f; v += meterTickStep)
        {
            const float yt = my + juce::jlimit (0.0f, 1.0f, v / meterRange) * mh;
            g.setColour (juce::Colour (0x73000000));
            g.fillRect (juce::Rectangle<float> (mx, yt - 0.5f, mw, 1.0f));
            g.setColour (kCream.withAlpha ((juce::uint8) 0x8C));
            g.fillRect (juce::Rectangle<float> (mx - 4.0f, yt - 0.5f, 3.0f, 1.0f));
            g.drawText (juce::String (juce::roundToInt (v)), juce::Rectangle<float> (mx - 25.0f, yt - 6.0f, 19.0f, 12.0f),
                        juce::Justification::centredRight, true);
        }
        g.setFont (previous);
    }

    auto valueText = meterValueText (meterLevel);
    auto caption = meterLabel;
    if (meterTextSource)
    {
        const auto text = meterTextSource();
        // The text's first line replaces the value above the bar and whatever follows the line
        // break replaces the caption below it. Without a line break the usual caption stays.
        valueText = text.upToFirstOccurrenceOf ("\n", false, false);
        if (text.containsChar ('\n'))
            caption = text.fromFirstOccurrenceOf ("\n", false, false);
    }

    g.setColour (kCream);
    g.setFont (makeFont (12.0f));
    g.drawText (caption, juce::Rectangle<float> (mx - 24.0f, my + mh + 2.0f, std::max (0.0f, mw + 48.0f), 16.0f),
                juce::Justification::centred, true);
    g.drawText (valueText, juce::Rectangle<float> (mx - 24.0f, my - 18.0f, std::max (0.0f, mw + 48.0f), 16.0f),
                juce::Justification::centred, true);
}

void Editor::timerCallback()
{
    // Latency watch: the header shows the latency it last painted; ask again until it has caught up.
    if (getAudioProcessor()->getLatencySamples() != shownLatency && getWidth() > 0 && getHeight() > 0)
        repaint (juce::Rectangle<int> (0, 0, getWidth(), kTopBand).getIntersection (getLocalBounds()));

    // Status texts on buttons, with a blinking alert colour when a text starts with "!".
    const int phase = (int) ((juce::Time::getMillisecondCounter() / 400) % 2);
    // A status belongs to the buttons of the controls carrying its parameter identifier; its text
    // is fetched anew on each run.
    for (auto& status : buttonStatuses)
    {
        for (auto* c : controls)
        {
            if (c->paramId != status.paramId || c->button == nullptr)
                continue;

            auto& button = *c->button;
            auto text = status.text();
            const bool alert = text.startsWith ("!");
            if (alert)
                text = text.substring (1);

            // An empty text leaves the button's own wording alone, so a status can fall silent
            // without blanking it.
            if (text.isNotEmpty() && text != button.getButtonText())
                button.setButtonText (text);

            // Colours are touched only when something changes: on entering an alert, on each 400
            // ms blink step, and once on leaving it to put the old colours back.
            const bool apply = alert ? (! status.shownActive || phase != (status.shownPhase ? 1 : 0)) : status.shownActive;
            if (! apply)
                continue;

            const auto colour = alert ? (phase == 0 ? kOrange : kOrange.withBrightness (0.45f)) : kCyan;

            if (! status.coloursSaved)
            {
                // Saved before the first alert overwrites them, and only once, because a later
                // reading would pick up the alert's own colours.
                status.savedButtonColour = button.findColour (juce::TextButton::buttonColourId);
                status.savedTextColour = button.findColour (juce::TextButton::textColourOffId);
                status.coloursSaved = true;
            }

            status.shownActive = alert;
            status.shownPhase = phase == 1;
            button.setColour (juce::TextButton::buttonOnColourId, colour);
            button.setColour (juce::TextButton::buttonColourId, alert ? colour : status.savedButtonColour);
            button.setColour (juce::TextButton::textColourOffId,
                              alert ? button.findColour (juce::TextButton::textColourOnId) : status.savedTextColour);
            button.repaint();
        }
    }

    // Meter ballistics, counted in runs: rise at once, fall by a fifth of the distance per run.
    const float reading = std::max (0.0f, meterSource());
    // After a peak of 10 with no further signal the bar shows 8, 6.4, 5.12 and so on, one step per
    // timer run. The speed of the fall therefore depends on the 33 ms interval.
    meterLevel = reading > meterLevel ? reading : 0.8f * meterLevel + 0.2f * reading;

    // The margins cover what paint() draws around the bar: tick labels reach 25 px to the left,
    // and the texts 18 px above and below and 24 px to the sides.
    repaint (meterArea.getX() - 30, meterArea.getY() - 22, std::max (0, meterArea.getWidth() + 60), std::max (0, meterArea.getHeight() + 44));
}
} // namespace qv
