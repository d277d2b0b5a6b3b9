/*
 * Builds the judge's own answer page in the "NAME = value" form that ReadNameValueLines reads, and
 * names headers the way both judge readers expect them.
 */
#include "judge/judge_echo.h"

namespace pv::judge {

namespace {

void AppendLine(std::string& page, std::string_view name, std::string_view value) {
    page.append(name).append(" = ").append(value).append("\n");
}

} // namespace

std::string EchoNameOf(std::string_view headerName) {
    std::string name = "HTTP_";
    for (const char c : headerName) {
        // "Content-Type" becomes "HTTP_CONTENT_TYPE": letters are upper-cased, digits are kept,
        // and '-' or any other byte, including bytes above 0x7F, becomes '_'.
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : kept ? c : '_';
    }
    return name;
}

std::string JudgeEchoPage(const server::RequestHead& request, std::string_view clientAddress,
                          unsigned clientPort) {
    const std::size_t question = request.target.find('?');
    const std::string_view query = question == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(request.target).substr(question + 1);
    std::string page;
    // The reserve is only a size guess; the page grows past it when needed.
    page.reserve(256 + request.target.size() * 2 + request.headers.size() * 48);
    AppendLine(page, kJudgeMarkerName, kJudgeMarkerValue);
    AppendLine(page, "REMOTE_ADDR", clientAddress);
    AppendLine(page, "REMOTE_PORT", std::to_string(clientPort));
    AppendLine(page, "REQUEST_METHOD", request.method);
    AppendLine(page, "REQUEST_URI", request.target);
    AppendLine(page, "QUERY_STRING", query);
    AppendLine(page, "SERVER_PROTOCOL", request.version);
    // Each echoed header carries the HTTP_ prefix, so no header can stand as the REMOTE_ADDR line,
    // which a reader takes from its first occurrence.
    for (const auto& [name, value] : request.headers) {
        AppendLine(page, EchoNameOf(name), value);
    }
    return page;
}

} // namespace pv::judge
