#pragma once

#include "engine/application.h"
#include "shell/bound_libraries.h"
#include "shell/skin.h"
#include "toolkit/toolkit.h"

#include <memory>
#include <string>

namespace pv::shell {

// The program's frame around its one window. Making it creates the shared objects (the
// Application: pool, test runner, run runner, lock, in that order), registers the exit
// cleanup with the toolkit and shows the main window, whose events it wires to their
// handlers; the created event applies the skin. Run serves the window until it is closed.
// Closing the window stops the pool; then the exit cleanup destroys the shared objects,
// once the run and test threads have ended. Libraries bound by name are unloaded when the
// Program goes, after the exit cleanup. UI thread.
class Program {
public:
    // `skinFolder`: where the skin files go; empty: the current directory.
    Program(toolkit::Toolkit& toolkit, SkinFiles skin,
            engine::MillisecondClock clock = &engine::SteadyClockMs, std::string skinFolder = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The toolkit's message loop; 0 when the program ends normally.
    int Run();

    // The shared objects; null once the exit cleanup has run.
    engine::Application* Application() { return app_.get(); }
    const BoundLibraries& Libraries() const { return libraries_; }

private:
    toolkit::WindowHandlers MainWindowHandlers();
    void ExitCleanup();

    toolkit::Toolkit& toolkit_;
    SkinFiles skin_;
    std::string skinFolder_;
    // Declared before the shared objects, so unloaded after them.
    BoundLibraries libraries_;
    std::unique_ptr<engine::Application> app_;
};

// The program's entry routine once the toolkit is initialised: makes the Program and runs
// it; returns 0 when the program ends normally.
int StartUp(toolkit::Toolkit& toolkit, const SkinFiles& skin, const std::string& skinFolder = {});

} // namespace pv::shell
