/*
 * Builds the editor from short lists of entry strings and checks what results: which controls
 * exist, where they sit, and how they and the parameters drive each other. Most tests put a small
 * processor with made-up parameters behind the editor, while the exact product layout is checked
 * on the product's processor. Helpers find a control by parameter id, count gestures, and hand the
 * editor a made-up mouse press. Processors are declared before the editors and listeners that
 * refer to them, so they are destroyed last. Button clicks are delivered as messages, so a test
 * has to run the message loop briefly before it looks at the outcome.
 */
#include "tests/Helpers.h"

#include <gtest/gtest.h>

namespace
{
/** A processor with one parameter of every kind the editor distinguishes. */
class Kinds : public juce::AudioProcessor
{
public:
    // layout() is static, so it can supply the parameters while this object is still being
    // constructed.
    Kinds() : apvts (*this, nullptr, "Kinds", layout()) {}

    // Number defaults are all different, 1 to 7, so a test can tell from a value which parameter
    // was restored or left alone. The choice lists vary in length and in where "Off" stands,
    // because the editor's buttons depend on both.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // The id doubles as the display name, which is why the construction test can compare a
        // control's label with its parameter id.
        auto choice = [&] (const char* id, juce::StringArray names, int def) { l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, id, names, def)); };
        // Numbers run from 0 to 10 in steps of 0.1, so raw value 10 is the top of the range.
        auto number = [&] (const char* id, float def) { l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, juce::NormalisableRange<float> (0.0f, 10.0f, 0.1f), def)); };

        number ("a", 1.0f);
        number ("b", 2.0f);
        number ("c", 3.0f);
        number ("d", 4.0f);
        number ("e", 5.0f);
        number ("f", 6.0f);
        number ("g", 7.0f);
        choice ("two", { "Off", "On" }, 0);
        // "Off" comes second here, the reverse of "two". Index 1 is therefore the choice that
        // reads "Off", which the inverted toggle and the companion text tests rely on.
        choice ("onoff", { "On", "Off" }, 0);
        choice ("three", { "Low", "Mid", "High" }, 0);
        // Differs from "three" in having "Off" last, which reverses the click order of its
        // three-way button and changes the colour at index 2.
        choice ("threeOff", { "Soft", "Hard", "Off" }, 0);
        // One choice too many for a three-way button, so even "~four" has to end up as a selector.
        choice ("four", { "W", "X", "Y", "Z" }, 0);
        // A bool is not a choice parameter, and the editor gives it a knob rather than a toggle.
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bool", 1 }, "bool", false));
        return l;
    }

    const juce::String getName() const override { return "Kinds"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // The tests construct qv::Editor themselves, so the processor never has to supply one.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState apvts;
};

// Twelve entries but eleven grid cells: the "!" entry becomes the separate bypass button and takes
// no cell.
const juce::StringArray productList { "!bypass", "=style", "thr", "ratio", "att", "rel", "learn", "color", "mix", "makeup", "sc", "auto" };

// Title, meter caption, a meter source that always reads 0 and the 24 dB range are fixed, leaving
// the entries as the one thing that varies. The processor must outlive the returned editor.
std::unique_ptr<qv::Editor> editorFor (Kinds& p, juce::StringArray specs)
{
    return std::make_unique<qv::Editor> (
        p, p.apvts, std::move (specs), "Test", "GR", [] { return 0.0f; }, 24.0f);
}

// Returns the first control with this id, or nullptr. Bypass buttons and companions are not found
// by their own parameter: with "b>two" and "[two" in one list, "two" finds the toggle, since the
// knob's control carries the id "b".
qv::Editor::Control* controlFor (qv::Editor& e, const juce::String& id)
{
    for (auto* c : e.controls)
        if (c->paramId == id)
            return c;
    return nullptr;
}

/** Counts gestures on one parameter. */
struct Gestures : juce::AudioProcessorParameter::Listener
{
    // Registers with the parameter for the lifetime of this object, so it must be destroyed before
    // the processor that owns the parameter.
    explicit Gestures (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~Gestures() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // Both branches are int members, so the conditional yields the counter itself and the
    // increment lands on it. Equal counts of 1 mean one complete gesture.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0;
};

// True only if the component and its children both accept clicks. A slider may hold a text box as
// a child, so checking the slider alone would not be enough.
bool takesClicks (const juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return self && children;
}

// Makes a single, undragged press at a point in the editor's own coordinates. Passing it straight
// to mouseDown skips the framework's hit test, so a test that cares about routing has to check
// getComponentAt separately.
juce::MouseEvent pressAt (qv::Editor& e, juce::Point<int> at)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto p = at.toFloat();
    return juce::MouseEvent (source, p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &e, &e, juce::Time::getCurrentTime(), p,
                             juce::Time::getCurrentTime(), 1, false);
}
} // namespace

//==============================================================================
TEST (EditorGrid, TheProductList)
{
    CompProcessor p;
    qv::Editor e (
        p, p.apvts, productList, "Compressor", "GR", [] { return 0.0f; }, 24.0f);

    EXPECT_EQ (e.columns, 6);
    EXPECT_EQ (e.getWidth(), 884);
    EXPECT_EQ (e.getHeight(), 308);
    ASSERT_EQ (e.controls.size(), 11);
    const char* ids[] { "style", "thr", "ratio", "att", "rel", "learn", "color", "mix", "makeup", "sc", "auto" };
    // Six columns of 104 pixels, and rows 126 apart: a 122-pixel cell plus a gap of 4. Entry 7,
    // "mix", lands in column 1 of the second row, at (104, 126).
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ (e.controls[i]->paramId, ids[i]);
        EXPECT_EQ (e.controls[i]->x, (i % 6) * 104);
        EXPECT_EQ (e.controls[i]->y, i < 6 ? 0 : 126);
        EXPECT_EQ (e.controls[i]->height, 122);
    }
    EXPECT_TRUE (e.sections.empty());
    EXPECT_TRUE (e.groups.empty());
    ASSERT_NE (e.bypassButton, nullptr);
}

TEST (EditorGrid, EdgeCases)
{
    // An expected control, matched by id and position together, because controls without a
    // parameter, such as a reset button, all have an empty id.
    struct Cell
    {
        const char* id;
        int x, y, height;
    };
    struct Case
    {
        const char* name;
        juce::StringArray specs;
        int columns, width, height;
        // Cells lists only the controls worth checking in that case, whereas sections and groups
        // must match the editor's lists completely.
        std::vector<Cell> cells;
        std::vector<std::pair<const char*, int>> sections;
        // First and last index into the editor's controls, both inclusive, so a group of one has
        // the same number twice.
        std::vector<std::pair<int, int>> groups;
        // Stays true when the entries run out before a closing bracket; the group then still
        // reaches the last control.
        bool groupOpen;
    };

    // Width is 260 plus 104 per column; height is the bottom of the last row plus 60, but at least
    // 220. In "a section closes a partial row", the next row would start at 126, the title sits 10
    // lower at 136, and its 30-pixel strip puts "d" at 166. That gives 166 + 122 + 60 = 348. A
    // lone normal row would need only 182, hence the many 220s.
    const Case cases[] {
        { "a section and a bypass only", { "#Only", "!two" }, 1, 364, 220, {}, { { "Only", 0 } }, {}, false },
        { "seven entries wrap", { "a", "b", "c", "d", "e", "f", "g" }, 6, 884, 308, { { "f", 520, 0, 122 }, { "g", 0, 126, 122 } }, {}, {}, false },
        { "a fader makes its row tall", { "|a", "b", "c" }, 3, 572, 266, { { "a", 0, 0, 206 }, { "b", 104, 0, 122 }, { "c", 208, 0, 122 } }, {}, {}, false },
        { "tall row pushes the next one", { "|a", "b", "c", "d", "e", "f", "g" }, 6, 884, 392, { { "g", 0, 210, 122 } }, {}, {}, false },
        { "a section closes a partial row", { "a", "b", "c", "#S", "d" }, 4, 676, 348, { { "c", 208, 0, 122 }, { "d", 0, 166, 122 } }, { { "S", 136 } }, {}, false },
        { "two sections in a row", { "#A", "#B", "a" }, 1, 364, 252, { { "a", 0, 70, 122 } }, { { "A", 0 }, { "B", 40 } }, {}, false },
        { "a group of three", { "[a", "b", "c]", "d" }, 4, 676, 220, {}, {}, { { 0, 2 } }, false },
        { "a group of one", { "a", "[b]" }, 2, 468, 220, {}, {}, { { 1, 1 } }, false },
        { "a group never closed", { "[a", "b", "c" }, 3, 572, 220, {}, {}, { { 0, 2 } }, true },
        { "a close without an open group", { "a]", "b" }, 2, 468, 220, { { "a", 0, 0, 122 } }, {}, {}, false },
        { "two underscores are a parameter entry", { "__", "a" }, 2, 468, 220, { { "a", 104, 0, 122 } }, {}, {}, false },
        { "a spacer and a reset take cells", { "_", "*Reset:a,b", "c" }, 3, 572, 220, { { "", 104, 0, 122 }, { "c", 208, 0, 122 } }, {}, {}, false },
        { "two prefix markers: only the first counts", { "~|a", "b" }, 2, 468, 220, { { "b", 104, 0, 122 } }, {}, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh processor for each case keeps parameter values and attachments from leaking into
        // the next one.
        Kinds p;
        auto e = editorFor (p, c.specs);
        EXPECT_EQ (e->columns, c.columns);
        EXPECT_EQ (e->getWidth(), c.width);
        EXPECT_EQ (e->getHeight(), c.height);

        for (const auto& cell : c.cells)
        {
            qv::Editor::Control* found = nullptr;
            for (auto* control : e->controls)
                if (control->paramId == cell.id && control->x == cell.x && control->y == cell.y)
                    found = control;
            // An ASSERT, because the next line dereferences the pointer.
            ASSERT_NE (found, nullptr) << cell.id << " at " << cell.x << "," << cell.y;
            EXPECT_EQ (found->height, cell.height);
        }

        // Must stop the test on a mismatch, as the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ (e->sections.size(), c.sections.size());
        for (size_t i = 0; i < c.sections.size(); ++i)
        {
            EXPECT_EQ (e->sections[i].title, c.sections[i].first);
            EXPECT_EQ (e->sections[i].y, c.sections[i].second);
        }

        EXPECT_EQ (e->groups, c.groups);
        EXPECT_EQ (e->groupOpen, c.groupOpen);
        // Every control outside the range is expected to be ungrouped, so this check works for at
        // most one group per case. Cases without a group skip it.
        for (const auto& [first, last] : c.groups)
            for (int i = 0; i < e->controls.size(); ++i)
                EXPECT_EQ (e->controls[i]->inGroup, i >= first && i <= last) << i;
    }
}

//==============================================================================
TEST (EditorConstruction, KindBuiltForEachEntry)
{
    enum Kind
    {
        selector,
        toggle,
        threeWay,
        knob,
        fader,
        none
    };
    // What one entry should build. The companion flag is separate from the kind because a
    // companion button comes in addition to the knob.
    struct Case
    {
        const char* entry;
        const char* id;
        Kind kind;
        bool dimmed, companion;
    };
    // Prefixes that do not suit the parameter are ignored: "=a" is still a knob because a number
    // has no choices to select, and "?two", "|two" and "two>onoff" remain plain toggles. "a>"
    // names no companion and gets none.
    const Case cases[] {
        { "=two", "two", selector, false, false },
        { "two", "two", toggle, false, false },
        { "~two", "two", toggle, false, false },
        { "three", "three", selector, false, false },
        { "~three", "three", threeWay, false, false },
        { "four", "four", selector, false, false },
        { "~four", "four", selector, false, false },
        { "a", "a", knob, false, false },
        { "|a", "a", fader, false, false },
        { "?a", "a", knob, true, false },
        { "a>two", "a", knob, false, true },
        { "a>", "a", knob, false, false },
        { "bool", "bool", knob, false, false },
        { "=a", "a", knob, false, false },
        { "?two", "two", toggle, false, false },
        { "two>onoff", "two", toggle, false, false },
        { "|two", "two", toggle, false, false },
        { "nosuch", "nosuch", none, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        Kinds p;
        auto e = editorFor (p, { c.entry });
        auto* control = controlFor (*e, c.id);

        // An unknown id yields no control, so there is nothing further to inspect and the loop
        // moves on.
        if (c.kind == none)
        {
            EXPECT_EQ (control, nullptr);
            EXPECT_EQ (e->columns, 1);
            continue;
        }

        ASSERT_NE (control, nullptr);
        EXPECT_EQ (control->combo != nullptr, c.kind == selector);
        EXPECT_EQ (control->slider != nullptr, c.kind == knob || c.kind == fader);
        // Toggles and three-way buttons look alike here, since both are just a button; their click
        // behaviour is told apart in the cycling test below.
        EXPECT_EQ (control->button != nullptr, c.kind == toggle || c.kind == threeWay || c.companion);
        if (control->slider != nullptr)
        {
            EXPECT_EQ (control->slider->getSliderStyle(), c.kind == fader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
        }
        EXPECT_EQ (control->dimmed, c.dimmed);
        EXPECT_EQ (control->hasCompanion, c.companion);
        EXPECT_EQ (control->label.getText(), c.id);
    }
}

TEST (EditorConstruction, TogglesFollowTheirParameterBothWays)
{
    Kinds p;
    // "two" is shown twice, as a toggle in the grid and as the bypass button, so a change made
    // through either one must show on the other.
    auto e = editorFor (p, { "two", "~onoff", "!two" });
    auto& plain = *controlFor (*e, "two")->button;
    auto& inverted = *controlFor (*e, "onoff")->button;

    EXPECT_EQ (plain.getButtonText(), "Off");
    EXPECT_FALSE (plain.getToggleState());
    EXPECT_EQ (inverted.getButtonText(), "On");
    EXPECT_TRUE (inverted.getToggleState()); // "~": lit at the first choice
    EXPECT_FALSE (e->bypassButton->getToggleState());

    // The host moves the parameter: text and light follow, bypass button included.
    setRaw (p.apvts, "two", 1.0f);
    EXPECT_EQ (plain.getButtonText(), "On");
    EXPECT_TRUE (plain.getToggleState());
    EXPECT_TRUE (e->bypassButton->getToggleState());

    // A click sets the parameter as one gesture; the button never toggles itself.
    Gestures gestures (*p.apvts.getParameter ("two"));
    // triggerClick only posts the click, so the loop has to run before the parameter moves. The
    // value was 1, so the click takes it to 0.
    plain.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (rawValue (p.apvts, "two"), 0.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_FALSE (plain.getToggleState());

    // The same parameter, now driven from the bypass button: 0 goes back to 1.
    e->bypassButton->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (rawValue (p.apvts, "two"), 1.0f);
    EXPECT_TRUE (e->bypassButton->getToggleState());
    EXPECT_TRUE (e->bypassButton->getProperties().contains ("qvFlat"));
    EXPECT_TRUE (e->bypassButton->getProperties().contains ("qvPower"));
}

TEST (EditorConstruction, ThreeWayButtonsCycle)
{
    // The click order depends on the choices. With "Off" last, the button goes 0, 2, 1, 0, one
    // step back each time; without it, 0, 1, 2, 0.
    struct Case
    {
        const char* entry;
        const char* id;
        std::vector<float> order;       // indices visited by successive clicks from 0
        juce::Colour thirdChoiceColour; // buttonOnColourId at index 2
    };
    const Case cases[] { { "~threeOff", "threeOff", { 2, 1, 0 }, qv::kOrange }, { "~three", "three", { 1, 2, 0 }, qv::kCyan } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        Kinds p;
        auto e = editorFor (p, { c.entry });
        auto& button = *controlFor (*e, c.id)->button;

        // The parameter is never reset between clicks, so each expected index builds on the one
        // before, and the last click returns to the start.
        for (float expected : c.order)
        {
            button.triggerClick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            EXPECT_EQ (rawValue (p.apvts, c.id), expected);
            const auto text = p.apvts.getParameter (c.id)->getCurrentValueAsText();
            EXPECT_EQ (button.getButtonText(), text);
            // Lit for every choice except the one reading "Off". On "threeOff" that is index 2, so
            // the orange on-colour is set there while the button itself is unlit.
            EXPECT_EQ (button.getToggleState(), text != "Off");
            EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), expected == 2 ? c.thirdChoiceColour : qv::kCyan);
        }
    }
}

TEST (EditorConstruction, CompanionLocksItsKnob)
{
    Kinds p;
    // Three kinds of companion: a choice whose index 1 is "On", one whose index 1 is "Off", and a
    // plain number. The text shown while locked differs for each.
    auto e = editorFor (p, { "a>two", "b>onoff", "c>d" });
    auto& withOnOff = *controlFor (*e, "a");
    auto& withOffText = *controlFor (*e, "b");
    auto& withFloat = *controlFor (*e, "c");

    // Off: the companion shows the knob's value and the knob takes the mouse.
    EXPECT_EQ (withOnOff.button->getButtonText(), withOnOff.slider->getTextFromValue (1.0));
    EXPECT_TRUE (takesClicks (*withOnOff.slider));
    // The companion button displays the value in place of the slider's own text box.
    EXPECT_EQ (withOnOff.slider->getTextBoxPosition(), juce::Slider::NoTextBox);

    setRaw (p.apvts, "two", 1.0f);
    EXPECT_EQ (withOnOff.button->getButtonText(), "ON");
    EXPECT_TRUE (withOnOff.button->getToggleState());
    // Locked means the knob lets clicks through, so that a press on it reaches the editor, which
    // can then release the lock.
    EXPECT_FALSE (takesClicks (*withOnOff.slider));
    EXPECT_NEAR (withOnOff.slider->getAlpha(), 0.35f, 0.005f); // alpha is kept in 8 bits

    // A companion whose second choice is "Off" says "OFF" while on, in muted colours.
    setRaw (p.apvts, "onoff", 1.0f);
    EXPECT_EQ (withOffText.button->getButtonText(), "OFF");
    EXPECT_EQ (withOffText.button->findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xFF3A4050));

    // A companion that is not a choice says BYPASS while on.
    setRaw (p.apvts, "d", 10.0f);
    EXPECT_EQ (withFloat.button->getButtonText(), "BYPASS");
}

TEST (EditorConstruction, ResetButtonSkipsUnknownIds)
{
    Kinds p;
    // Only "a" has a knob in this editor. "b" must be reset as well, which shows that the reset
    // works on the processor's parameters and not on the controls present.
    auto e = editorFor (p, { "*Reset:a, nosuch ,b", "a" });
    setRaw (p.apvts, "a", 9.0f);
    setRaw (p.apvts, "b", 9.0f);

    // Taken by index, since a reset button has no parameter id to search for.
    auto& reset = *e->controls[0];
    EXPECT_TRUE (reset.paramId.isEmpty());
    EXPECT_EQ (reset.button->getButtonText(), "Reset");
    reset.button->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Back to the defaults 1 and 2: the unknown id in the middle neither stops the list nor
    // disturbs its neighbours.
    EXPECT_EQ (rawValue (p.apvts, "a"), 1.0f);
    EXPECT_EQ (rawValue (p.apvts, "b"), 2.0f);
}

//==============================================================================
TEST (EditorLayout, TheProductEditor)
{
    CompProcessor p;
    qv::Editor e (
        p, p.apvts, productList, "Compressor", "GR", [] { return 0.0f; }, 24.0f);

    // The grid starts below the 48-pixel header and leaves 8 pixels at the bottom: 308 - 48 - 8 =
    // 252. Its width is 6 * 104 = 624, and the meter begins 24 pixels to its right, 190 + 624 + 24
    // = 838.
    EXPECT_EQ (e.gridArea, juce::Rectangle<int> (190, 48, 624, 252));
    EXPECT_EQ (e.meterArea, juce::Rectangle<int> (838, 66, 22, 216));
    EXPECT_EQ (e.bypassButton->getBounds(), juce::Rectangle<int> (708, 11, 98, 24));

    auto& style = *e.controls[0]; // selector at column 0
    // Inset by 6 on both sides of the cell: 104 - 12 = 92.
    EXPECT_EQ (style.combo->getBounds(), juce::Rectangle<int> (196, 48 + 57, 92, 26));
    EXPECT_EQ (style.label.getBounds(), juce::Rectangle<int> (190, 48 + 34, 104, 18));

    auto& thr = *e.controls[1]; // knob at column 1
    // A knob's label occupies the top 18 pixels of the cell and the slider takes the remaining 122
    // - 18 = 104. Selectors and toggles have their label lower, at 34, directly above the control.
    EXPECT_EQ (thr.slider->getBounds(), juce::Rectangle<int> (294, 48 + 18, 104, 104));
    EXPECT_EQ (thr.label.getBounds(), juce::Rectangle<int> (294, 48, 104, 18));

    auto& learn = *e.controls[5]; // toggle at column 5
    EXPECT_EQ (learn.button->getBounds(), juce::Rectangle<int> (190 + 520 + 6, 48 + 56, 92, 28));
    EXPECT_EQ (learn.label.getBounds(), juce::Rectangle<int> (190 + 520, 48 + 34, 104, 18));
}

TEST (EditorLayout, AGroupAddsSevenPixelsOfHeight)
{
    CompProcessor p;
    const juce::StringArray plain { "|thr", "ratio", "learn", "auto" };
    const juce::StringArray grouped { "|thr", "ratio", "[learn", "auto]" };
    qv::Editor a (
        p, p.apvts, plain, "T", "GR", [] { return 0.0f; }, 24.0f);
    qv::Editor b (
        p, p.apvts, grouped, "T", "GR", [] { return 0.0f; }, 24.0f);
    EXPECT_GT (a.getHeight(), 220); // above the minimum height, so the difference shows
    EXPECT_EQ (b.getHeight(), a.getHeight() + 7);
}

TEST (EditorLayout, FadersCompanionsAndGroupedButtons)
{
    Kinds p;
    // The fader makes the row tall, yet the other controls in it keep the layout of a 122-pixel
    // cell.
    auto e = editorFor (p, { "|a", "b>two", "[two", "c]" });

    auto& fader = *controlFor (*e, "a");
    // Fader cells are 206 high; less the 18-pixel label, that leaves 188.
    EXPECT_EQ (fader.slider->getBounds(), juce::Rectangle<int> (190, 48 + 18, 104, 188));

    auto& knob = *controlFor (*e, "b");
    // The companion takes 20 pixels from the bottom of the knob: 122 - 18 - 20 = 84. The button
    // then starts exactly where the slider ends, at 18 + 84 = 102.
    EXPECT_EQ (knob.slider->getBounds(), juce::Rectangle<int> (294, 48 + 18, 104, 84));
    EXPECT_EQ (knob.button->getBounds(), juce::Rectangle<int> (294 + 14, 48 + 102, 76, 20));

    auto& grouped = *controlFor (*e, "two");
    // Inside a group the button is inset by 10 instead of 6, so it is 84 wide rather than 92. Its
    // label still spans the whole cell.
    EXPECT_EQ (grouped.button->getBounds(), juce::Rectangle<int> (398 + 10, 48 + 56, 84, 28));
    EXPECT_EQ (grouped.label.getBounds(), juce::Rectangle<int> (398, 48 + 34, 104, 18));
}

//==============================================================================
TEST (EditorInteraction, DimmedAndLockedKnobs)
{
    Kinds p;
    auto e = editorFor (p, { "?a", "b>two", "c" });
    auto& dimmed = *controlFor (*e, "a");
    auto& locked = *controlFor (*e, "b");

    EXPECT_NEAR (dimmed.slider->getAlpha(), 0.38f, 0.005f); // alpha is kept in 8 bits
    EXPECT_NEAR (dimmed.label.getAlpha(), 0.55f, 0.005f);
    EXPECT_FALSE (takesClicks (*dimmed.slider));

    // A click on the dimmed knob wakes it without moving it. The click reaches the editor because the
    // hit test the framework routes mouse events by passes the dimmed knob by.
    const auto centre = dimmed.slider->getBounds().getCentre();
    e->setVisible (true); // hit tests see visible components only
    EXPECT_EQ (e->getComponentAt (centre), e.get());
    e->mouseDown (pressAt (*e, centre));
    EXPECT_FALSE (dimmed.dimmed);
    EXPECT_FLOAT_EQ (dimmed.slider->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (dimmed.label.getAlpha(), 1.0f);
    EXPECT_TRUE (takesClicks (*dimmed.slider));
    // Once awake, the point may belong to the slider or to a child inside it; either way the knob
    // now gets the mouse instead of the editor.
    EXPECT_TRUE (dimmed.slider->isParentOf (e->getComponentAt (centre)) || e->getComponentAt (centre) == dimmed.slider.get());
    // Still the default: the waking press is used up and does not change the value.
    EXPECT_EQ (rawValue (p.apvts, "a"), 1.0f);

    // A click on a knob locked by its companion switches the companion off, as one gesture.
    setRaw (p.apvts, "two", 1.0f);
    Gestures gestures (*p.apvts.getParameter ("two"));
    e->mouseDown (pressAt (*e, locked.slider->getBounds().getCentre()));
    EXPECT_EQ (rawValue (p.apvts, "two"), 0.0f);
    EXPECT_EQ (gestures.begins, 1);
    // The press releases the lock only; the knob's own parameter keeps its default of 2.
    EXPECT_EQ (rawValue (p.apvts, "b"), 2.0f);
    EXPECT_TRUE (takesClicks (*locked.slider));
    EXPECT_FLOAT_EQ (locked.slider->getAlpha(), 1.0f);

    // The background does nothing.
    e->mouseDown (pressAt (*e, { 20, 20 }));
    // The point lies left of the grid and inside the header, away from any control. Had the press
    // switched the companion again, the value would be 1.
    EXPECT_EQ (rawValue (p.apvts, "two"), 0.0f);
}
