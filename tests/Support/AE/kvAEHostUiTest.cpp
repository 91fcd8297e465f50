// Progress with its panel and Cancel, message boxes and the About text, on a
// host object inside a hand-made call, with the headless window toolkit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "kvAEAbout.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEMessages.h"
#include "kvAEProgress.h"
#include "kvAEWrapperHost.h"
#include "kvHeadlessUi.h"
#include "kvWrapperEffect.h"
#include "kvWrapperEffectInfo.h"

namespace {

using namespace Halden;
using namespace Halden::AfterEffects;
namespace UI = Halden::Platform;

// Has a clip and no parameters, since these tests need only the effect's label, group and name for
// titles.
class PlainEffect : public Wrapper::EffectI {
public:
    explicit PlainEffect(std::int32_t context) : EffectI(context) {
        readDescription(
            "<effect name='Vantage'><clipset><clip name='source' isSourceclip='true'/></clipset>"
            "</effect>");
    }
    void renderFrame(Wrapper::PixelFormat) override {}
};

// The progress callback is a plain function, so its records and its answer are globals. SetUp
// resets both, or one test's reports would leak into the next.
std::vector<std::pair<int, int>> reports;
int refuse = 0;

PF_Err recordProgress(PF_ProgPtr, std::int32_t current, std::int32_t total) {
    // The report is stored before the answer is given, so refused reports appear in the list too.
    reports.push_back({current, total});
    return refuse;
}

class HostUi : public ::testing::Test {
protected:
    void SetUp() override {
        // The toolkit is a single shared instance. Resetting it makes panel indices start from 0
        // in each test.
        UI::HeadlessUi::instance().reset();
        reports.clear();
        refuse = 0;
        in.inter.progress = recordProgress;
        // Progress made during this command opens a panel; the render commands show none.
        enter(PF_Cmd_USER_CHANGED_PARAM);
        auto_ref<Wrapper::EffectFactory> factory(new Wrapper::EffectFactoryTemplate<PlainEffect>(
            "<factory name='Vantage' label='Vantage Label' group='Vantage' contexts='filter'"
            " versionMajor='1' versionMinor='0'/>"));
        host = auto_ref<Host>(new Host(factory, 4));
    }
    void TearDown() override {
        host = auto_ref<Host>();
        while (entered-- > 0) popZeitgeist();
    }
    void enter(PF_Cmd cmd) {
        // Calls may be nested: a test can enter another command on top of this one. The counter
        // lets TearDown pop them all after the host is released.
        pushZeitgeist(&in, &out, nullptr, nullptr, nullptr, cmd);
        ++entered;
    }
    KvInterruptor& interruptor() { return *host->getInterruptor(); }
    const UI::PanelRecord& panel(std::size_t i = 0) {
        // Panels are numbered in the order they were opened and keep their record after closing.
        // at() throws if the panel was never opened.
        return UI::HeadlessUi::instance().panels().at(i);
    }

    PF_InData in{};
    PF_OutData out{};
    int entered = 0;
    auto_ref<Host> host;
};

TEST_F(HostUi, RenderProgressShowsNoPanelAndARefusalInterrupts) {
    for (PF_Cmd cmd : {PF_Cmd_RENDER, PF_Cmd_SMART_RENDER}) {
        SCOPED_TRACE(cmd);
        enter(cmd);
        reports.clear();
        // The round before left the interruptor set, which would hide whether this round sets it.
        interruptor().state = 0;
        interruptor().argument = 0;
        // A non-zero start shows that creating a progress object puts the host's fraction back to
        // 0 and reports that 0 at once.
        host->progressFraction = 0.5;
        auto_ref<KvProgressI> p = host->createProgress("Tracking forwards: frame=3");
        EXPECT_EQ(host->progressFraction, 0.0);
        EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{0, 1000}}));
        p->setProgress(0.25f);
        EXPECT_EQ(interruptor().state, 0);
        // Without a panel the host's callback is the only way to cancel: a non-zero answer sets
        // the interruptor's state to 1 and its argument to 10000.
        refuse = PF_Interrupt_CANCEL;
        p->setProgress(0.5f);
        // Accept reports again before the next round, where creating the progress already calls
        // back.
        refuse = 0;
        EXPECT_EQ(reports.back(), std::make_pair(500, 1000));
        EXPECT_EQ(interruptor().state, 1);
        EXPECT_EQ(interruptor().argument, 10000);
    }
    EXPECT_TRUE(UI::HeadlessUi::instance().panels().empty());
}

TEST_F(HostUi, ReportsAreThousandthsWithoutClamping) {
    auto_ref<KvProgressI> p = host->createProgress("Solve");
    // The report is fraction * 1000 cut toward zero, so 0.9996 gives 999. Values outside 0 to 1
    // pass through, and those too large for 32 bits stop at the integer limits.
    const struct {
        float fraction;
        int reported;
    } rows[] = {{0.9996f, 999},
                {1.5f, 1500},
                {-0.25f, -250},
                {0.0f, 0},
                {1e30f, std::numeric_limits<std::int32_t>::max()},
                {-1e30f, std::numeric_limits<std::int32_t>::min()}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fraction);
        p->setProgress(r.fraction);
        EXPECT_EQ(reports.back(), std::make_pair(r.reported, 1000));
        // The cut applies to the report only; the stored value and the panel's bar keep the
        // fraction as given.
        EXPECT_EQ(p->getProgress(), r.fraction);
        EXPECT_EQ(panel().barHistory.back(), double(r.fraction));
    }
    // A fraction that is no number is neither reported nor kept.
    const std::size_t before = reports.size();
    p->setProgress(0.5f);
    p->setProgress(std::nanf(""));
    // One more report, not two: the 0.5 was sent and the NaN was dropped.
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_EQ(p->getProgress(), 0.5f);

    p->setProgress(0.0f);
    float sum = 0.0f;
    for (int i = 0; i < 10; ++i) {
        p->addProgress(0.1f);
        // Ten additions of 0.1f need not give exactly 1, so the expected value is built with the
        // same float additions.
        sum += 0.1f;
    }
    EXPECT_EQ(p->getProgress(), sum);
    EXPECT_EQ(reports.back().first, int(1000.0f * sum));

    // A second progress object starts the shared value again from 0.
    auto_ref<KvProgressI> q = host->createProgress("Setting Camera Data");
    // The value belongs to the host and not to the progress object: creating q resets what p
    // reads, and p's step shows in q.
    EXPECT_EQ(p->getProgress(), 0.0f);
    p->addProgress(0.1f);
    EXPECT_EQ(q->getProgress(), 0.1f);
}

TEST_F(HostUi, PanelContentAndPlacement) {
    UI::UiScript& script = UI::HeadlessUi::instance().script();
    // Only windows of this process can place the panel.
    script.activePid = 7;
    const struct {
        std::vector<UI::ScreenWindow> windows;
        // The panel is centred. In the last row the window's centre is x = 100 + 400 = 500, so
        // left = 500 - 175 = 325. Window y runs down: the centre 200 + 300 = 500 is 580 from the
        // bottom of a 1080 screen, so bottom = 580 - 75 = 505. On the main screen the same sum
        // gives 960 - 175 = 785 and 540 - 75 = 465.
        double left, bottom;
    } rows[] = {
        {{}, 785, 465},                                          // the main screen
        {{{3, {0, 0, 500, 500}}, {7, {5, 5, 1, 1}}}, 785, 465},  // others' and 1 x 1 only
        {{{3, {0, 0, 500, 500}}, {7, {5, 5, 1, 1}}, {7, {100, 200, 800, 600}}}, 325, 505},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        script.windows = rows[i].windows;
        // The object dies at the end of each round, but its panel record stays, which is why round
        // i looks at panel(i).
        auto_ref<KvProgressI> p = host->createProgress("Tracking Features");
        const UI::PanelSpec& s = panel(i).spec;
        EXPECT_EQ(s.title, "Vantage Label");
        EXPECT_EQ(s.text, "Processing : Tracking Features");
        EXPECT_EQ(s.content.x, rows[i].left);
        EXPECT_EQ(s.content.y, rows[i].bottom);
        EXPECT_EQ(s.content.width, 350);
        EXPECT_EQ(s.content.height, 150);
        auto frame = [](const UI::UiRect& r) {
            return std::vector<double>{r.x, r.y, r.width, r.height};
        };
        EXPECT_EQ(frame(s.bannerFrame), (std::vector<double>{10, 80, 330, 60}));
        EXPECT_EQ(frame(s.textFrame), (std::vector<double>{10, 50, 330, 25}));
        EXPECT_EQ(frame(s.buttonFrame), (std::vector<double>{10, 10, 75, 30}));
        EXPECT_EQ(frame(s.barFrame), (std::vector<double>{100, 15, 240, 20}));
        // The banner holds four bytes for each pixel, with no padding between rows.
        EXPECT_EQ(s.bannerWidth * s.bannerHeight * 4, int(s.banner.size()));
        EXPECT_EQ(panel(i).barHistory, (std::vector<double>{0.0}));
        EXPECT_EQ(reports.back(), std::make_pair(0, 1000));
    }
    // Without a label the name is the title.
    host->effect->label.clear();
    auto_ref<KvProgressI> p = host->createProgress("Solve");
    EXPECT_EQ(panel(3).spec.title, "Vantage");
}

TEST_F(HostUi, CancelInThePanelInterruptsAndOnlyItsSessionCloses) {
    // The first two polls let the work go on and the third answers "stopped". A report polls once,
    // so the third setProgress is the one that interrupts.
    UI::HeadlessUi::instance().script().cancelAfterPolls = 2;
    auto_ref<KvProgressI> first = host->createProgress("Tracking Features");
    auto_ref<KvProgressI> second = host->createProgress("Solve");
    // With a panel a refusal of the host's callback does not interrupt.
    refuse = 1;
    first->setProgress(0.1f);
    first->setProgress(0.2f);
    // Two refused reports have gone by, and the state is still 0 because the panel's button now
    // decides.
    EXPECT_EQ(interruptor().state, 0);
    refuse = 0;
    first->setProgress(0.3f);  // the third poll answers "stopped"
    EXPECT_EQ(interruptor().state, 1);
    EXPECT_EQ(interruptor().argument, 10000);
    EXPECT_TRUE(panel(0).cancelled);
    // Cleared by hand to show that the next report sets it again, as a cancelled panel stays
    // cancelled.
    interruptor().state = 0;
    interruptor().argument = 0;
    first->addProgress(0.1f);  // and every later report again
    EXPECT_EQ(interruptor().state, 1);
    EXPECT_EQ(interruptor().argument, 10000);
    EXPECT_EQ(panel(0).barHistory.back(), double(0.4f));

    // Cancelling does not close the panel; releasing its progress object does, and closes no
    // other.
    EXPECT_TRUE(panel(0).open);
    EXPECT_TRUE(panel(1).open);
    second = auto_ref<KvProgressI>();
    EXPECT_TRUE(panel(0).open);
    EXPECT_FALSE(panel(1).open);
    first = auto_ref<KvProgressI>();
    EXPECT_FALSE(panel(0).open);
}

TEST_F(HostUi, AReportFromAWorkerThreadOnlyStoresTheValue) {
    auto_ref<KvProgressI> p = host->createProgress("Tracking Features");
    // Creation has already reported once, so the count is taken after it.
    const std::size_t reported = reports.size();
    std::thread worker([&] { p->setProgress(0.3f); });
    // The join comes before the checks, so the stored value can be read without a race.
    worker.join();
    EXPECT_EQ(p->getProgress(), 0.3f);
    EXPECT_EQ(reports.size(), reported);
    // The one entry is the 0 written at creation: off the main thread the bar is not moved and
    // Cancel is not polled.
    EXPECT_EQ(panel().barHistory.size(), 1u);
    EXPECT_EQ(panel().polls, 0);
}

TEST(MessageBox, TitleFollowsProductGroupAndName) {
    const struct {
        // The prefix is the product or, when that is empty, the group. If the chosen one equals
        // the name, a fixed prefix replaces it, so the fourth row does not fall back to its group.
        // With both empty the prefix is empty and the separator remains.
        const char *product, *group, *name, *title;
    } rows[] = {{"", "Vantage", "Vantage", "Halden - Vantage"},
                {"Suite", "Vantage", "Vantage", "Suite - Vantage"},
                {"", "Tools", "Vantage", "Tools - Vantage"},
                {"Vantage", "Tools", "Vantage", "Halden - Vantage"},
                {"", "", "Vantage", " - Vantage"}};
    for (const auto& r : rows) {
        Wrapper::EffectInfo e;
        e.product = r.product;
        e.group = r.group;
        e.name = r.name;
        EXPECT_EQ(messageBoxTitle(e), r.title) << r.product << "/" << r.group;
    }
}

TEST(MessageBox, LongLinesAreReflowedAndEmptyLinesVanish) {
    const std::string line45(45, 'a');
    // 45 characters is the longest line passed through untouched. In the 46 character line the
    // second word would start at column 21, and 21 + 25 = 46 is past the width.
    EXPECT_EQ(reflowMessage(line45), line45);
    const std::string line46 = std::string(20, 'a') + " " + std::string(25, 'b');
    // The column counts each word's trailing space.
    EXPECT_EQ(reflowMessage(line46), std::string(20, 'a') + " \n" + std::string(25, 'b') + " ");
    // A word past the width gets a line of its own, even the first.
    EXPECT_EQ(reflowMessage(std::string(50, 'w')), "\n" + std::string(50, 'w') + " ");
    const std::string text = reflowMessage(
        "Warning!\n To obtain the best results, it is recommended you track at full "
        "resolution.\nProceed?");
    // Before "recommended" the column is 34, and 34 + 11 = 45 just fits, so the break comes after
    // it. Reflowed lines lose their leading space and end in one, while the short lines around
    // them are kept as written.
    EXPECT_EQ(text,
              "Warning!\nTo obtain the best results, it is recommended \n"
              "you track at full resolution. \nProceed?");
    EXPECT_EQ(reflowMessage("a\n\n\nb\n"), "a\nb");
    EXPECT_EQ(reflowMessage("\n\n"), "");
    EXPECT_EQ(reflowMessage("two  spaces"), "two  spaces");
    // Only a reflowed line has its double spaces joined, since it is rebuilt word by word; the
    // short line above keeps both.
    EXPECT_EQ(reflowMessage("two  spaces " + std::string(40, 'x')),
              "two spaces \n" + std::string(40, 'x') + " ");
}

TEST_F(HostUi, MessageBoxAnswersAndPassesTextLiterally) {
    UI::HeadlessUi& ui = UI::HeadlessUi::instance();
    // One answer is used up by each box. Only the Yes/No box passes it on as 1 or 2; the boxes
    // with OK return 0 whatever was pressed.
    ui.script().alertAnswers = {1, 2, 1, 1};
    EXPECT_EQ(host->showMessage("Proceed?", 4, ""), 1);
    EXPECT_EQ(host->showMessage("Proceed?", 4, ""), 2);
    EXPECT_EQ(host->showMessage("Solved.", 2, "ignored"), 0);
    // Percent signs must not be taken as a format, and the UTF-8 bytes must arrive unchanged.
    EXPECT_EQ(host->showMessage("%s%n \xc3\xa9", 0, ""), 0);
    ASSERT_EQ(ui.alerts().size(), 4u);
    EXPECT_EQ(ui.alerts()[0].title, "Halden - Vantage");
    EXPECT_EQ(ui.alerts()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(ui.alerts()[2].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(ui.alerts()[3].text, "%s%n \xc3\xa9");
}

TEST(AboutText, ParagraphsAndLines) {
    // A single newline inside a paragraph becomes a space, and an empty line starts a new
    // paragraph.
    buildAboutLines("Vantage", "a\nb\n\nc");
    const std::vector<std::string>& lines = aboutLines();
    ASSERT_EQ(lines.size(), 8u);
    // The build's time and date as the compiler writes them: "hh:mm:ss Mmm dd yyyy".
    const std::string title = "Vantage 1.0v10 (";
    // The time and date change with each build, so only their lengths are checked: 8 for the time,
    // a space, 11 for the date and the closing bracket.
    ASSERT_EQ(lines[0].size(), title.size() + 8 + 1 + 11 + 1) << lines[0];
    EXPECT_EQ(lines[0].substr(0, title.size()), title);
    EXPECT_EQ(lines[0][title.size() + 2], ':');
    EXPECT_EQ(lines[0][title.size() + 8], ' ');
    EXPECT_EQ(lines[0].back(), ')');
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"", "a b", "", "c", "", "", aboutNotice}));

    const std::string a64(64, 'a');
    // Text of 64 characters stays on one line, and a word that would pass that width moves to the
    // next. A longer word is never split, a tab separates words as a space does, and an empty
    // paragraph adds no lines.
    const struct {
        std::string paragraph;
        std::vector<std::string> lines;
    } rows[] = {
        {a64, {a64}},
        {std::string(60, 'x') + " " + std::string(10, 'y'),
         {std::string(60, 'x'), std::string(10, 'y')}},
        {a64 + " b", {a64, "b"}},
        {std::string(70, 'a') + "\tb", {std::string(70, 'a'), "b"}},
        {std::string(80, 'a'), {std::string(80, 'a')}},
        {"", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.paragraph);
        buildAboutLines("T", r.paragraph);
        // The paragraph's lines go between these two blanks, followed by another blank and the
        // notice. The title is left out of the comparison because it holds the build time.
        std::vector<std::string> expected = {"", ""};
        expected.insert(expected.begin() + 1, r.lines.begin(), r.lines.end());
        expected.insert(expected.end(), {"", aboutNotice});
        EXPECT_EQ(std::vector<std::string>(aboutLines().begin() + 1, aboutLines().end()), expected);
    }
}

}  // namespace
