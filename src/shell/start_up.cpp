#include "shell/start_up.h"

#include "engine/run_commands.h"
#include "engine/target_test.h"
#include "proxylist/import_export.h"
#include "shell/control_names.h"

namespace pv::shell {

Program::Program(Toolkit& toolkit, SkinFiles skin, engine::MillisecondClock clock)
    : toolkit_(toolkit)
    , skin_(skin)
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

WindowHandlers Program::MainWindowHandlers() {
    // The handlers run only while the window exists, and the shared objects outlive it.
    WindowHandlers handlers;
    handlers.created = [this] { ApplySkin(skin_, libraries_); };
    handlers.destroying = [this] { engine::OnWindowDestroying(*app_); };
    handlers.clicks = {
        {kImportButton, [this] { proxylist::ImportProxyList(toolkit_); }},
        {kExportButton, [this] { proxylist::ExportProxyList(toolkit_); }},
        {kStartStopButton, [this] { engine::StartOrStopRun(*app_); }},
        {kPauseResumeButton, [this] { engine::PauseOrResumeRun(*app_); }},
        {kTestButton, [this] { engine::TestTarget(*app_); }},
    };
    return handlers;
}

void Program::ExitCleanup() {
    app_.reset();
}

int StartUp(Toolkit& toolkit, const SkinFiles& skin) {
    Program program(toolkit, skin);
    return program.Run();
}

} // namespace pv::shell
