/*
 * Builds a whole HTTP/1.1 answer as one string. ReasonPhrase supplies the text after the status
 * code, and HttpAnswer puts the status line first, then fixed headers, the caller's extra headers,
 * a closing Connection header and the body.
 */
#include "server/http_answer.h"

namespace pv::server {

std::string_view ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 407:
        return "Proxy Authentication Required";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // Any status not listed, such as 500, gets the generic "Error", so the status line still has
    // code and phrase.
    default:
        return "Error";
    }
}

std::string HttpAnswer(int status, std::string_view contentType, std::string_view body,
                       std::string_view extraHeaders) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " ";
    answer.append(ReasonPhrase(status));
    answer.append("\r\nContent-Type: ").append(contentType);
    // The length counts the bytes of `body`: a body of "hello" gives "Content-Length: 5".
    answer.append("\r\nContent-Length: ").append(std::to_string(body.size()));
    answer.append("\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n");
    // Appended exactly as given, so each line of `extraHeaders` must already end in CRLF, or it
    // runs into the Connection line that follows.
    answer.append(extraHeaders);
    answer.append("Connection: close\r\n\r\n");
    answer.append(body);
    return answer;
}

} // namespace pv::server
