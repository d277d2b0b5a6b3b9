/*
 * Builds three list menus from fixed tables. For each choice, two closures capture the Application
 * by reference and the entry's value by copy: current compares the application's stored choice
 * with that value, and choose stores it. The menus therefore read and write the Application
 * directly and must not outlive it.
 */
#include "engine/protocol_menu.h"

#include "engine/application.h"

namespace pv::engine {

toolkit::ListMenu BareLineProtocolMenu(Application& app) {
    using proxylist::ProxyProtocol;
    struct Entry {
        const char* text;
        ProxyProtocol protocol;
    };
    // Entries appear in this order; the last maps to kNotGiven, the choice that tries protocols in
    // turn.
    static constexpr Entry kEntries[] = {
        {"HTTP", ProxyProtocol::kHttp},
        {"HTTPS", ProxyProtocol::kHttps},
        {"SOCKS4", ProxyProtocol::kSocks4},
        {"SOCKS4a", ProxyProtocol::kSocks4a},
        {"SOCKS5", ProxyProtocol::kSocks5},
        {"SOCKS5h", ProxyProtocol::kSocks5h},
        {"Find out (HTTP, SOCKS5, SOCKS4, HTTPS in turn)", ProxyProtocol::kNotGiven},
    };
    toolkit::ListMenu menu;
    menu.title = "Check lines without a scheme as";
    for (const Entry& entry : kEntries) {
        toolkit::ListMenuChoice choice;
        choice.text = entry.text;
        // The protocol is captured by value for each choice, so each closure keeps its own entry
        // after the loop moves on.
        choice.current = [&app, protocol = entry.protocol] {
            return app.BareLineChoice() == protocol;
        };
        choice.choose = [&app, protocol = entry.protocol] { app.SetBareLineChoice(protocol); };
        menu.choices.push_back(std::move(choice));
    }
    return menu;
}

toolkit::ListMenu RetriesMenu(Application& app) {
    struct Entry {
        const char* text;
        int retries;
    };
    // The number of further tries after a time-out, from 0 to 2.
    static constexpr Entry kEntries[] = {
        {"Never", 0},
        {"Once", 1},
        {"Twice", 2},
    };
    toolkit::ListMenu menu;
    menu.title = "Check again after a time-out";
    for (const Entry& entry : kEntries) {
        toolkit::ListMenuChoice choice;
        choice.text = entry.text;
        choice.current = [&app, retries = entry.retries] { return app.RetriesChoice() == retries; };
        choice.choose = [&app, retries = entry.retries] { app.SetRetriesChoice(retries); };
        menu.choices.push_back(std::move(choice));
    }
    return menu;
}

toolkit::ListMenu ImportDuplicatesMenu(Application& app) {
    toolkit::ListMenu menu;
    menu.title = "Importing a proxy the list has";
    // false comes first, so "Add it again" is the first choice shown.
    for (const bool skip : {false, true}) {
        toolkit::ListMenuChoice choice;
        choice.text = skip ? "Skip it" : "Add it again";
        choice.current = [&app, skip] { return app.SkipDuplicatesChoice() == skip; };
        choice.choose = [&app, skip] { app.SetSkipDuplicatesChoice(skip); };
        menu.choices.push_back(std::move(choice));
    }
    return menu;
}

} // namespace pv::engine
