#include "shell/start_up.h"

#include "engine/import_export.h"
#include "engine/protocol_menu.h"
#include "engine/run_commands.h"
#include "engine/target_test.h"
#include "toolkit/control_names.h"

namespace pv::shell {

Program::Program(toolkit::Toolkit& toolkit, SkinFiles skin, engine::MillisecondClock clock,
                 std::string skinFolder)
    : toolkit_(toolkit)
    , skin_(skin)
    , skinFolder_(std::move(skinFolder))
    , app_(std::make_unique<engine::Application>(toolkit, std::move(clock))) {
    toolkit_.RegisterExitRoutine([this] { ExitCleanup(); });
    toolkit_.ShowWindow(MainWindowHandlers());
}

Program::~Program() {
    // A window that was never closed still gets its end.
    ExitCleanup();
}

int Program::Run() {
    toolkit_.RunMessageLoop();
    return 0;
}

toolkit::WindowHandlers Program::MainWindowHandlers() {
    // The handlers run only while the window exists, and the shared objects outlive it.
    toolkit::WindowHandlers handlers;
    handlers.created = [this] { ApplySkin(skin_, libraries_, skinFolder_); };
    handlers.destroying = [this] { engine::OnWindowDestroying(*app_); };
    handlers.clicks = {
        {toolkit::kImportButton, [this] { engine::ImportProxyList(toolkit_); }},
        {toolkit::kExportButton, [this] { engine::ExportProxyList(toolkit_); }},
        {toolkit::kStartStopButton, [this] { engine::StartOrStopRun(*app_); }},
        {toolkit::kPauseResumeButton, [this] { engine::PauseOrResumeRun(*app_); }},
        {toolkit::kTestButton, [this] { engine::TestTarget(*app_); }},
    };
    handlers.listMenus = {engine::BareLineProtocolMenu(*app_), engine::RetriesMenu(*app_)};
    handlers.listActions = {
        {"Export with exit address, anonymity and country...",
         [this] { engine::ExportRevealedProxyList(toolkit_); }},
    };
    return handlers;
}

void Program::ExitCleanup() {
    app_.reset();
}

int StartUp(toolkit::Toolkit& toolkit, const SkinFiles& skin, const std::string& skinFolder) {
    Program program(toolkit, skin, &engine::SteadyClockMs, skinFolder);
    return program.Run();
}

} // namespace pv::shell
