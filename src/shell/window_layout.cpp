/*
 * Describes the main window as it first opens. MainWindowControls gives one entry per control,
 * with its kind, parent, position, size, starting text in code page 936 and options.
 * StretchedLayout moves or grows an entry for a larger client area. MainWindowStatusPanes gives
 * the status bar's four panes with their starting counts.
 */
#include "shell/window_layout.h"

#include "text/program_texts.h"
#include "toolkit/control_names.h"

namespace pv::shell {

std::vector<ControlLayout> MainWindowControls() {
    // Captions and defaults come from the program texts, already in code page 936.
    const text::ProgramTexts& t = text::Texts();
    using K = ControlKind;
    using namespace toolkit; // the controls' names
    const auto centred = TextAlignment::kCenter;
    // Fields run: name, kind, parent, x, y, width, height, text, enabled, checked, maxLength,
    // alignment. For example, the threads box starts with "500", is enabled and unchecked, takes
    // at most 4 characters and is centred. The pause button alone starts disabled.
    return {
        {kUrlGroup, K::kGroupBox, {}, 10, 10, 439, 84, t.groupTarget},
        {kUrlLabel, K::kLabel, kUrlGroup, 15, 18, 80, 24, t.labelUrl},
        {kUrlEdit, K::kEditBox, kUrlGroup, 100, 20, 314, 20, std::string(kDefaultUrl)},
        {kFeatureLabel, K::kLabel, kUrlGroup, 15, 48, 68, 24, t.labelFeature},
        {kFeatureEdit, K::kEditBox, kUrlGroup, 100, 49, 165, 20, t.defaultFeature},
        {kUtfDecodeCheck, K::kCheckBox, kUrlGroup, 280, 48, 64, 24, t.captionUtfDecode, true, true},
        {kTestButton, K::kButton, kUrlGroup, 356, 47, 58, 24, t.captionTest},
        {kSettingsGroup, K::kGroupBox, {}, 10, 101, 439, 54, t.groupSettings},
        {kThreadsLabel, K::kLabel, kSettingsGroup, 16, 19, 72, 24, t.labelThreads},
        {kThreadsEdit, K::kEditBox, kSettingsGroup, 88, 21, 36, 20, "500", true, false, 4, centred},
        {kConnectTimeoutLabel, K::kLabel, kSettingsGroup, 140, 18, 80, 24, t.labelConnectTimeout},
        {kConnectTimeoutEdit, K::kEditBox, kSettingsGroup, 223, 20, 48, 20, "5000", true, false, 5,
         centred},
        {kVerifyTimeoutLabel, K::kLabel, kSettingsGroup, 288, 18, 80, 24, t.labelVerifyTimeout},
        {kVerifyTimeoutEdit, K::kEditBox, kSettingsGroup, 371, 20, 48, 20, "15000", true, false, 5,
         centred},
        {kProxyGroup, K::kGroupBox, {}, 10, 162, 439, 244, t.groupProxies},
        {kProxyList, K::kList, kProxyGroup, 8, 18, 422, 217, {}},
        {kFileDialog, K::kFileDialog, kProxyGroup, 0, 0, 0, 0, {}},
        {kLink, K::kLink, {}, 15, 416, 120, 24, t.linkCaption},
        {kImportButton, K::kButton, {}, 153, 416, 64, 24, t.captionImport},
        {kExportButton, K::kButton, {}, 228, 416, 64, 24, t.captionExport},
        {kStartStopButton, K::kButton, {}, 303, 416, 64, 24, t.captionStart},
        {kPauseResumeButton, K::kButton, {}, 378, 416, 64, 24, t.captionPause, false},
        {kStatusBar, K::kStatusBar, {}, 0, 455, 459, 20, {}},
    };
}

// With 100 pixels more width and 50 more height, the list grows from 422x217 to 522x267. The
// Import button moves from y 416 to 466, and the status bar moves from y 455 to 505 and widens
// from 459 to 559. Controls not named here, such as the URL box, stay as they were.
ControlLayout StretchedLayout(const ControlLayout& first, int extraWidth, int extraHeight) {
    using namespace toolkit; // the controls' names
    ControlLayout layout = first;
    const std::string_view name = first.name;
    if (name == kProxyGroup || name == kProxyList) {
        layout.width += extraWidth;
        layout.height += extraHeight;
    } else if (name == kLink || name == kImportButton || name == kExportButton ||
               name == kStartStopButton || name == kPauseResumeButton) {
        layout.y += extraHeight;
    } else if (name == kStatusBar) {
        layout.y += extraHeight;
        layout.width += extraWidth;
    }
    return layout;
}

// The widths add up to 457 (103 + 3 x 118). Each pane starts as its label followed by the count
// "0".
std::vector<StatusPaneLayout> MainWindowStatusPanes() {
    const text::ProgramTexts& t = text::Texts();
    return {{103, t.paneTotal + "0"},
            {118, t.paneDone + "0"},
            {118, t.paneValid + "0"},
            {118, t.paneInvalid + "0"}};
}

} // namespace pv::shell
