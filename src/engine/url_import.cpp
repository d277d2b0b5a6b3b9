/*
 * Imports proxies from a list on the web: asks for a URL, defaulting to the last one, fetches it
 * on the import thread and adds the lines read from its body to the table, then reports what was
 * added. A closed window stops the fetch and silences every message after it.
 */
#include "engine/url_import.h"

#include "engine/list_edits.h"
#include "http/list_fetch.h"
#include "proxylist/source_formats.h"
#include "text/ascii.h"
#include "text/code_page.h"

namespace pv::engine {

namespace {

using toolkit::MessageButtons;
using toolkit::MessageIcon;

constexpr int kConnectTimeoutMs = 10000;
constexpr int kWholeAnswerMs = 60000;

} // namespace

void ImportProxyUrl(Application& app) {
    toolkit::Toolkit& toolkit = app.Toolkit();
    const std::optional<std::string> asked =
        toolkit.AskText("The URL of a proxy list (http:// or https://):", app.LastImportUrl());
    if (!asked) {
        return;
    }
    const std::string url(text::TrimAsciiSpace(*asked));
    if (url.empty()) {
        return;
    }
    // Remembered before it is checked, so a refused URL is offered again next time for correcting.
    app.SetLastImportUrl(url);
    if (!http::IsHttpUrl(url) || url.find_first_of(" \t\r\n") != std::string::npos) {
        toolkit.ShowMessage("Only an http:// or https:// URL can be imported.",
                            MessageIcon::kExclamation, MessageButtons::kOk);
        return;
    }
    RunState& state = app.State();
    http::ListFetchSettings settings;
    // The typed text is code page 936; the fetch takes UTF-8, and its error comes back as UTF-8
    // too.
    settings.url = text::Cp936ToUtf8(url);
    settings.connectTimeoutMs = kConnectTimeoutMs;
    settings.verifyTimeoutMs = kWholeAnswerMs;
    // Polled by the fetch, so closing the window ends it early.
    settings.stopAsked = [&state] { return state.windowGone.load(); };
    http::ListFetch fetched;
    threading::ThreadRunner& runner = app.UrlImportRunner();
    // One import from a URL at a time: the menu stays usable while it fetches.
    if (!runner.Start([&](std::uintptr_t) {
            fetched = http::FetchList(settings);
            return 0U;
        })) {
        return;
    }
    runner.WaitEnd();
    if (state.windowGone.load()) {
        return; // nobody is there to read the answer
    }
    if (!fetched.Ok()) {
        toolkit.ShowMessage("The list could not be fetched: " + text::Utf8ToCp936(fetched.error) +
                                ".",
                            MessageIcon::kExclamation, MessageButtons::kOk);
        return;
    }
    const proxylist::SourceList list = proxylist::ReadSourceList(fetched.body);
    ListAddition addition = AddProxyText(toolkit, list.lines, app.SkipDuplicatesChoice());
    // A cut body still adds what was read; the notice leads the summary.
    if (fetched.cut) {
        addition.notices.insert(addition.notices.begin(),
                                "Only the first 32 MiB of the page were read");
    }
    toolkit.ShowMessage(AdditionSummary(addition), MessageIcon::kInformation, MessageButtons::kOk);
}

} // namespace pv::engine
