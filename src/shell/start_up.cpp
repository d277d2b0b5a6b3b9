/*
 * Builds the program around its main window. The constructor makes the Application before showing
 * the window, registers the exit cleanup and shows the window with handlers from
 * MainWindowHandlers. Each handler captures this and forwards one control event, menu or list
 * action to an engine routine, passing the Application or the toolkit. ExitCleanup and the
 * destructor both reset the Application; a second reset finds null and does nothing.
 */
#include "shell/start_up.h"

#include "engine/import_export.h"
#include "engine/list_edits.h"
#include "engine/protocol_menu.h"
#include "engine/run_commands.h"
#include "engine/target_test.h"
#include "engine/url_import.h"
#include "toolkit/control_names.h"

namespace pv::shell {

// Members are built in declaration order, so libraries_ exists before app_, and app_ exists before
// any handler can run.
Program::Program(toolkit::Toolkit& toolkit, SkinFiles skin, engine::MillisecondClock clock,
                 std::string skinFolder)
    : toolkit_(toolkit)
    , skin_(skin)
    , skinFolder_(std::move(skinFolder))
    , app_(std::make_unique<engine::Application>(toolkit, std::move(clock))) {
    // Registered before the window is shown, so cleanup is in place before the window's events can
    // fire.
    toolkit_.RegisterExitRoutine([this] { ExitCleanup(); });
    toolkit_.ShowWindow(MainWindowHandlers());
}

Program::~Program() {
    // A window that was never closed still gets its end.
    ExitCleanup();
}

// Returns 0 whatever the message loop ends with.
int Program::Run() {
    toolkit_.RunMessageLoop();
    return 0;
}

toolkit::WindowHandlers Program::MainWindowHandlers() {
    // The handlers run only while the window exists, and the shared objects outlive it.
    toolkit::WindowHandlers handlers;
    // The bound module stays in libraries_, which the Program keeps until it goes.
    handlers.created = [this] { ApplySkin(skin_, libraries_, skinFolder_); };
    handlers.destroying = [this] { engine::OnWindowDestroying(*app_); };
    handlers.clicks = {
        {toolkit::kImportButton,
         [this] { engine::ImportProxyList(toolkit_, app_->SkipDuplicatesChoice()); }},
        {toolkit::kExportButton, [this] { engine::ExportProxyList(toolkit_); }},
        {toolkit::kStartStopButton, [this] { engine::StartOrStopRun(*app_); }},
        {toolkit::kPauseResumeButton, [this] { engine::PauseOrResumeRun(*app_); }},
        {toolkit::kTestButton, [this] { engine::TestTarget(*app_); }},
    };
    // Each menu factory is given the Application.
    handlers.listMenus = {engine::BareLineProtocolMenu(*app_), engine::RetriesMenu(*app_),
                          engine::ImportDuplicatesMenu(*app_)};
    using toolkit::ListRows;
    // Builds an action whose callback receives the row indices of the given kind. Actions with
    // ListRows::kNone instead carry a plain callback and a null row callback.
    const auto onRows = [](std::string text, ListRows rows,
                           std::function<void(const std::vector<int>&)> run) {
        return toolkit::ListMenuAction{std::move(text), nullptr, rows, std::move(run)};
    };
    handlers.listActions = {
        {"Import from a URL...", [this] { engine::ImportProxyUrl(*app_); }, ListRows::kNone,
         nullptr},
        {"Export with exit address, anonymity and country...",
         [this] { engine::ExportRevealedProxyList(toolkit_); }, ListRows::kNone, nullptr},
        onRows("Export shown rows...", ListRows::kShown,
               [this](const std::vector<int>& rows) { engine::ExportShownRows(toolkit_, rows); }),
        onRows("Check selected rows again", ListRows::kSelected,
               [this](const std::vector<int>& rows) { engine::CheckRowsAgain(*app_, rows); }),
        {"Check failed rows again",
         [this] { engine::CheckRowsAgain(*app_, engine::FailedRows(toolkit_.ProxyList())); },
         ListRows::kNone, nullptr},
        {"Remove duplicates", [this] { engine::RemoveDuplicateListRows(*app_); }, ListRows::kNone,
         nullptr},
    };
    handlers.removeRows = [this](const std::vector<int>& rows) {
        engine::RemoveListRows(*app_, rows);
    };
    handlers.copyRows = [this](const std::vector<int>& rows) {
        return engine::RowsAsText(toolkit_, rows);
    };
    // Pasted text and dropped files both follow the duplicates menu's choice. Each shows a summary
    // of what was added once the addition is done.
    handlers.pasteText = [this](const std::string& text) {
        const engine::ListAddition addition =
            engine::AddProxyText(toolkit_, text, app_->SkipDuplicatesChoice());
        toolkit_.ShowMessage(engine::AdditionSummary(addition), toolkit::MessageIcon::kInformation,
                             toolkit::MessageButtons::kOk);
    };
    handlers.dropFiles = [this](const std::vector<std::string>& paths) {
        const engine::ListAddition addition =
            engine::AddProxyFiles(toolkit_, paths, app_->SkipDuplicatesChoice());
        toolkit_.ShowMessage(engine::AdditionSummary(addition), toolkit::MessageIcon::kInformation,
                             toolkit::MessageButtons::kOk);
    };
    return handlers;
}

// Destroys the Application; Application() returns null from here on.
void Program::ExitCleanup() {
    app_.reset();
}

int StartUp(toolkit::Toolkit& toolkit, const SkinFiles& skin, const std::string& skinFolder) {
    // Runs with the steady millisecond clock; the constructor's default applies the same clock.
    Program program(toolkit, skin, &engine::SteadyClockMs, skinFolder);
    return program.Run();
}

} // namespace pv::shell
