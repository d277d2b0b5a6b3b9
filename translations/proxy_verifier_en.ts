<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ProgramTexts</name>
    <message>
        <source>验证成功</source>
        <translation>Valid</translation>
    </message>
    <message>
        <source>验证失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>开始验证</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>正在启动</source>
        <translation>Starting</translation>
    </message>
    <message>
        <source>停止验证</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation>Stopping</translation>
    </message>
    <message>
        <source>暂停验证</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续验证</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>导入代理</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>导出代理</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>UTF解码</source>
        <translation>UTF-8</translation>
    </message>
    <message>
        <source>代理总数：%1</source>
        <translation>Proxies: %1</translation>
    </message>
    <message>
        <source>已完成验证：%1</source>
        <translation>Checked: %1</translation>
    </message>
    <message>
        <source>有效代理数：%1</source>
        <translation>Valid: %1</translation>
    </message>
    <message>
        <source>失效代理数：%1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>信息：</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>请先导入要验证的代理</source>
        <translation>Import the proxies to check first.</translation>
    </message>
    <message>
        <source>验证网址或字符串不正确！</source>
        <translation>The page URL or the feature string is not right!</translation>
    </message>
    <message>
        <source>网址或字符串填写错误！</source>
        <translation>The page URL or the feature string is wrong!</translation>
    </message>
    <message>
        <source>测试成功！验证网址和关键字可用</source>
        <translation>Test passed: the page URL and the feature string can be used.</translation>
    </message>
    <message>
        <source>测试失败！验证网址和关键字符串不可用</source>
        <translation>Test failed: the page URL and the feature string cannot be used.</translation>
    </message>
    <message>
        <source>验证完毕！</source>
        <translation>Check finished.</translation>
    </message>
    <message>
        <source>有效代理：%1</source>
        <translation>Valid proxies: %1</translation>
    </message>
    <message>
        <source>失效代理：%1</source>
        <translation>Failed proxies: %1</translation>
    </message>
    <message>
        <source>岚峰提示你话没有没代理 请问怎么导出呢</source>
        <translation>The list has no proxies to export.</translation>
    </message>
    <message>
        <source>是否只导出有效代理</source>
        <translation>Export only the valid proxies?</translation>
    </message>
    <message>
        <source>保存：%1 成功！</source>
        <translation>Saved %1.</translation>
    </message>
    <message>
        <source>共导出：%1 条。</source>
        <translation>Lines exported: %1.</translation>
    </message>
    <message>
        <source>保存：%1 失败！</source>
        <translation>Saving %1 failed!</translation>
    </message>
    <message>
        <source>文本文档（*.txt）</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>岚峰多线程代理验证工具 官方群：%1</source>
        <translation>Lanfeng multi-threaded proxy checker - community group: %1</translation>
    </message>
    <message>
        <source>状态/索引</source>
        <translation>State/No.</translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>延迟(ms)</source>
        <translation>Delay/ms</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>验证资源设置</source>
        <translation>Verification page</translation>
    </message>
    <message>
        <source>验证配置</source>
        <translation>Check settings</translation>
    </message>
    <message>
        <source>代理列表</source>
        <translation>Proxy list</translation>
    </message>
    <message>
        <source>验证资源网址：</source>
        <translation>Page URL:</translation>
    </message>
    <message>
        <source>特征字符串：</source>
        <translation>Feature:</translation>
    </message>
    <message>
        <source>并发线程数：</source>
        <translation>Threads:</translation>
    </message>
    <message>
        <source>连接超时(ms)：</source>
        <translation>Connect (ms):</translation>
    </message>
    <message>
        <source>验证超时(ms)：</source>
        <translation>Verify (ms):</translation>
    </message>
    <message>
        <source>岚峰博客欢迎你</source>
        <translation>Documentation</translation>
    </message>
    <message>
        <source>Check lines without a scheme as</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find out (HTTP, SOCKS5, SOCKS4, HTTPS in turn)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check again after a time-out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Never</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Once</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Twice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Importing a proxy the list has</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add it again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import from a URL...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The URL of a proxy list (http:// or https://):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only an http:// or https:// URL can be imported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The list could not be fetched: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only the first 32 MiB of the page were read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export with exit address, anonymity and country...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export shown rows...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check selected rows again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check failed rows again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove duplicates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No row is chosen to check again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rows can be removed once the run has ended.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rows added: %1. Duplicates skipped: %2. Unusable lines: %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Duplicate rows removed: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rows can be removed once the export has ended.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit address: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity: transparent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity: anonymous</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity: elite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity: transparent (by the exit address alone: this proxy carries the request unchanged)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity: anonymous (by the exit address alone: this proxy carries the request unchanged)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity: elite (by the exit address alone: this proxy carries the request unchanged)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity: not known (the page did not answer the run&apos;s direct request, so your own address is not known)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Country: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>transparent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>anonymous</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>elite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the proxy&apos;s host name was not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the proxy&apos;s address cannot be read as host:port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the line cannot be read as a proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no protocol answered: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the proxy cannot be reached</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>connection refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no connection within the time-out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no answer within the time-out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the proxy closed the connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the proxy&apos;s answer is not HTTP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>proxy login required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>proxy login refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SOCKS handshake failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the SOCKS proxy refused to connect to the page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TLS to the proxy failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the proxy returned HTTP %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the page&apos;s host name was not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TLS to the page failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the page is empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the page lacks the feature</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the proxy hides less than the minimum anonymity asked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the request failed (error %1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>Host, port or user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All states</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Valid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time-out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not checked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Any protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Any anonymity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transparent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymous</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Elite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Country code</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter rows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore defaults</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anonymity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Country</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 shown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
