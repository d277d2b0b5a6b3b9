/*
 * Lists every program text in its source wording so that Qt's translation tools can pick each one
 * up under the ProgramTexts context. QT_TRANSLATE_NOOP only marks a literal and leaves it
 * unchanged, so the array holds the plain source strings and nothing is translated here. Qt finds
 * a translation only by its context and its exact source text, so one changed character in a line
 * here or in the program's texts makes a new key that has no translation. The %1, %2 and %3
 * markers are filled in after translation, so each translated line must keep them.
 */
#include "shell/qt/program_text_catalogue.h"

#include <QtGlobal>

namespace pv::shell::qt {

namespace {

// Kept in step with text/program_texts.cpp and the engine's messages; a test checks that
// every program text has its line here.
constexpr const char* kCatalogue[] = {
    // The list's states.
    QT_TRANSLATE_NOOP("ProgramTexts", "验证成功"),
    QT_TRANSLATE_NOOP("ProgramTexts", "验证失败"),
    QT_TRANSLATE_NOOP("ProgramTexts", "连接超时"),
    // Buttons and the check box.
    QT_TRANSLATE_NOOP("ProgramTexts", "开始验证"),
    QT_TRANSLATE_NOOP("ProgramTexts", "正在启动"),
    QT_TRANSLATE_NOOP("ProgramTexts", "停止验证"),
    QT_TRANSLATE_NOOP("ProgramTexts", "正在停止"),
    QT_TRANSLATE_NOOP("ProgramTexts", "暂停验证"),
    QT_TRANSLATE_NOOP("ProgramTexts", "继续验证"),
    QT_TRANSLATE_NOOP("ProgramTexts", "导入代理"),
    QT_TRANSLATE_NOOP("ProgramTexts", "导出代理"),
    QT_TRANSLATE_NOOP("ProgramTexts", "测试"),
    QT_TRANSLATE_NOOP("ProgramTexts", "UTF解码"),
    // Status bar panes.
    QT_TRANSLATE_NOOP("ProgramTexts", "代理总数：%1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "已完成验证：%1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "有效代理数：%1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "失效代理数：%1"),
    // Message boxes.
    QT_TRANSLATE_NOOP("ProgramTexts", "信息："),
    QT_TRANSLATE_NOOP("ProgramTexts", "请先导入要验证的代理"),
    QT_TRANSLATE_NOOP("ProgramTexts", "验证网址或字符串不正确！"),
    QT_TRANSLATE_NOOP("ProgramTexts", "网址或字符串填写错误！"),
    QT_TRANSLATE_NOOP("ProgramTexts", "测试成功！验证网址和关键字可用"),
    QT_TRANSLATE_NOOP("ProgramTexts", "测试失败！验证网址和关键字符串不可用"),
    QT_TRANSLATE_NOOP("ProgramTexts", "验证完毕！"),
    QT_TRANSLATE_NOOP("ProgramTexts", "有效代理：%1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "失效代理：%1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "岚峰提示你话没有没代理 请问怎么导出呢"),
    QT_TRANSLATE_NOOP("ProgramTexts", "是否只导出有效代理"),
    QT_TRANSLATE_NOOP("ProgramTexts", "保存：%1 成功！"),
    QT_TRANSLATE_NOOP("ProgramTexts", "共导出：%1 条。"),
    QT_TRANSLATE_NOOP("ProgramTexts", "保存：%1 失败！"),
    // The file dialog's filter.
    QT_TRANSLATE_NOOP("ProgramTexts", "文本文档（*.txt）"),
    // The window.
    QT_TRANSLATE_NOOP("ProgramTexts", "岚峰多线程代理验证工具 官方群：%1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "状态/索引"),
    QT_TRANSLATE_NOOP("ProgramTexts", "IP地址"),
    QT_TRANSLATE_NOOP("ProgramTexts", "端口"),
    QT_TRANSLATE_NOOP("ProgramTexts", "延迟(ms)"),
    QT_TRANSLATE_NOOP("ProgramTexts", "状态"),
    QT_TRANSLATE_NOOP("ProgramTexts", "验证资源设置"),
    QT_TRANSLATE_NOOP("ProgramTexts", "验证配置"),
    QT_TRANSLATE_NOOP("ProgramTexts", "代理列表"),
    QT_TRANSLATE_NOOP("ProgramTexts", "验证资源网址："),
    QT_TRANSLATE_NOOP("ProgramTexts", "特征字符串："),
    QT_TRANSLATE_NOOP("ProgramTexts", "并发线程数："),
    QT_TRANSLATE_NOOP("ProgramTexts", "连接超时(ms)："),
    QT_TRANSLATE_NOOP("ProgramTexts", "验证超时(ms)："),
    QT_TRANSLATE_NOOP("ProgramTexts", "岚峰博客欢迎你"),
    // The list's menu and the engine's messages written in English.
    QT_TRANSLATE_NOOP("ProgramTexts", "Check lines without a scheme as"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Find out (HTTP, SOCKS5, SOCKS4, HTTPS in turn)"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Check again after a time-out"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Never"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Once"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Twice"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Importing a proxy the list has"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Add it again"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Skip it"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Import from a URL..."),
    QT_TRANSLATE_NOOP("ProgramTexts", "The URL of a proxy list (http:// or https://):"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Only an http:// or https:// URL can be imported."),
    QT_TRANSLATE_NOOP("ProgramTexts", "The list could not be fetched: %1."),
    QT_TRANSLATE_NOOP("ProgramTexts", "Only the first 32 MiB of the page were read."),
    QT_TRANSLATE_NOOP("ProgramTexts", "Export with exit address, anonymity and country..."),
    QT_TRANSLATE_NOOP("ProgramTexts", "Export shown rows..."),
    QT_TRANSLATE_NOOP("ProgramTexts", "Check selected rows again"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Check failed rows again"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Remove duplicates"),
    QT_TRANSLATE_NOOP("ProgramTexts", "No row is chosen to check again."),
    QT_TRANSLATE_NOOP("ProgramTexts", "Rows can be removed once the run has ended."),
    QT_TRANSLATE_NOOP("ProgramTexts", "Rows can be removed once the export has ended."),
    QT_TRANSLATE_NOOP("ProgramTexts",
                      "Rows added: %1. Duplicates skipped: %2. Unusable lines: %3."),
    QT_TRANSLATE_NOOP("ProgramTexts", "Duplicate rows removed: %1."),
    // What a check learned of a proxy (the row's tool tip) and its anonymity column.
    QT_TRANSLATE_NOOP("ProgramTexts", "Exit address: %1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Anonymity: transparent"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Anonymity: anonymous"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Anonymity: elite"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Anonymity: transparent (by the exit address alone: this "
                                      "proxy carries the request unchanged)"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Anonymity: anonymous (by the exit address alone: this "
                                      "proxy carries the request unchanged)"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Anonymity: elite (by the exit address alone: this proxy "
                                      "carries the request unchanged)"),
    QT_TRANSLATE_NOOP("ProgramTexts",
                      "Anonymity: not known (the page did not answer the run's direct request, "
                      "so your own address is not known)"),
    QT_TRANSLATE_NOOP("ProgramTexts", "Country: %1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "transparent"),
    QT_TRANSLATE_NOOP("ProgramTexts", "anonymous"),
    QT_TRANSLATE_NOOP("ProgramTexts", "elite"),
    // Why a check failed (the status's tool tip).
    QT_TRANSLATE_NOOP("ProgramTexts", "the proxy's host name was not found"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the proxy's address cannot be read as host:port"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the line cannot be read as a proxy"),
    QT_TRANSLATE_NOOP("ProgramTexts", "no protocol answered: %1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the proxy cannot be reached"),
    QT_TRANSLATE_NOOP("ProgramTexts", "connection refused"),
    QT_TRANSLATE_NOOP("ProgramTexts", "no connection within the time-out"),
    QT_TRANSLATE_NOOP("ProgramTexts", "no answer within the time-out"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the proxy closed the connection"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the proxy's answer is not HTTP"),
    QT_TRANSLATE_NOOP("ProgramTexts", "proxy login required"),
    QT_TRANSLATE_NOOP("ProgramTexts", "proxy login refused"),
    QT_TRANSLATE_NOOP("ProgramTexts", "SOCKS handshake failed"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the SOCKS proxy refused to connect to the page"),
    QT_TRANSLATE_NOOP("ProgramTexts", "TLS to the proxy failed"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the proxy returned HTTP %1"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the page's host name was not found"),
    QT_TRANSLATE_NOOP("ProgramTexts", "TLS to the page failed"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the page is empty"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the page lacks the feature"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the proxy hides less than the minimum anonymity asked"),
    QT_TRANSLATE_NOOP("ProgramTexts", "the request failed (error %1)"),
};

} // namespace

// Gives read-only access to the catalogue. The strings are literals with static storage and the
// array is static, so the span and every pointer in it stay valid for the whole run of the
// program.
std::span<const char* const> ProgramTextCatalogue() {
    // The array converts to the span implicitly and the span takes its length from the array's
    // type, so a line added to the catalogue is counted with no other change.
    return kCatalogue;
}

} // namespace pv::shell::qt
