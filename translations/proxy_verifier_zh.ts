<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ProgramTexts</name>
    <message>
        <source>验证成功</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>验证失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>开始验证</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在启动</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>停止验证</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停验证</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>继续验证</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导入代理</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出代理</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>测试</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UTF解码</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>代理总数：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已完成验证：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>有效代理数：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>失效代理数：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信息：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先导入要验证的代理</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>验证网址或字符串不正确！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>网址或字符串填写错误！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>测试成功！验证网址和关键字可用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>测试失败！验证网址和关键字符串不可用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>验证完毕！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>有效代理：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>失效代理：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>岚峰提示你话没有没代理 请问怎么导出呢</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>是否只导出有效代理</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存：%1 成功！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>共导出：%1 条。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存：%1 失败！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文本文档（*.txt）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>岚峰多线程代理验证工具 官方群：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>状态/索引</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>端口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>延迟(ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>状态</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>验证资源设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>验证配置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>代理列表</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>验证资源网址：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>特征字符串：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>并发线程数：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>连接超时(ms)：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>验证超时(ms)：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>岚峰博客欢迎你</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check lines without a scheme as</source>
        <translation>无协议前缀的代理按此验证</translation>
    </message>
    <message>
        <source>Find out (HTTP, SOCKS5, SOCKS4, HTTPS in turn)</source>
        <translation>自动识别（依次尝试 HTTP、SOCKS5、SOCKS4、HTTPS）</translation>
    </message>
    <message>
        <source>Check again after a time-out</source>
        <translation>超时后重新验证</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>不重试</translation>
    </message>
    <message>
        <source>Once</source>
        <translation>一次</translation>
    </message>
    <message>
        <source>Twice</source>
        <translation>两次</translation>
    </message>
    <message>
        <source>Importing a proxy the list has</source>
        <translation>导入列表中已有的代理时</translation>
    </message>
    <message>
        <source>Add it again</source>
        <translation>再次添加</translation>
    </message>
    <message>
        <source>Skip it</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>Import from a URL...</source>
        <translation>从网址导入...</translation>
    </message>
    <message>
        <source>The URL of a proxy list (http:// or https://):</source>
        <translation>代理列表的网址（http:// 或 https://）：</translation>
    </message>
    <message>
        <source>Only an http:// or https:// URL can be imported.</source>
        <translation>只能导入 http:// 或 https:// 网址。</translation>
    </message>
    <message>
        <source>The list could not be fetched: %1.</source>
        <translation>无法获取列表：%1。</translation>
    </message>
    <message>
        <source>Only the first 32 MiB of the page were read.</source>
        <translation>只读取了页面的前 32 MiB。</translation>
    </message>
    <message>
        <source>Export with exit address, anonymity and country...</source>
        <translation>导出（含出口地址、匿名度和国家）...</translation>
    </message>
    <message>
        <source>Export shown rows...</source>
        <translation>导出显示的行...</translation>
    </message>
    <message>
        <source>Check selected rows again</source>
        <translation>重新验证选中的行</translation>
    </message>
    <message>
        <source>Check failed rows again</source>
        <translation>重新验证失败的行</translation>
    </message>
    <message>
        <source>Remove duplicates</source>
        <translation>删除重复代理</translation>
    </message>
    <message>
        <source>No row is chosen to check again.</source>
        <translation>没有选中要重新验证的行。</translation>
    </message>
    <message>
        <source>Rows can be removed once the run has ended.</source>
        <translation>验证结束后才能删除行。</translation>
    </message>
    <message>
        <source>Rows added: %1. Duplicates skipped: %2. Unusable lines: %3.</source>
        <translation>已添加：%1 行。跳过重复：%2 行。无法使用：%3 行。</translation>
    </message>
    <message>
        <source>Duplicate rows removed: %1.</source>
        <translation>已删除重复行：%1 行。</translation>
    </message>
    <message>
        <source>Rows can be removed once the export has ended.</source>
        <translation>导出结束后才能删除行。</translation>
    </message>
    <message>
        <source>Exit address: %1</source>
        <translation>出口地址：%1</translation>
    </message>
    <message>
        <source>Anonymity: transparent</source>
        <translation>匿名度：透明</translation>
    </message>
    <message>
        <source>Anonymity: anonymous</source>
        <translation>匿名度：匿名</translation>
    </message>
    <message>
        <source>Anonymity: elite</source>
        <translation>匿名度：高匿</translation>
    </message>
    <message>
        <source>Anonymity: transparent (by the exit address alone: this proxy carries the request unchanged)</source>
        <translation>匿名度：透明（仅凭出口地址判断：该代理原样转发请求）</translation>
    </message>
    <message>
        <source>Anonymity: anonymous (by the exit address alone: this proxy carries the request unchanged)</source>
        <translation>匿名度：匿名（仅凭出口地址判断：该代理原样转发请求）</translation>
    </message>
    <message>
        <source>Anonymity: elite (by the exit address alone: this proxy carries the request unchanged)</source>
        <translation>匿名度：高匿（仅凭出口地址判断：该代理原样转发请求）</translation>
    </message>
    <message>
        <source>Anonymity: not known (the page did not answer the run&apos;s direct request, so your own address is not known)</source>
        <translation>匿名度：未知（验证页面未响应本次直接请求，无法得知本机地址）</translation>
    </message>
    <message>
        <source>Country: %1</source>
        <translation>国家：%1</translation>
    </message>
    <message>
        <source>transparent</source>
        <translation>透明</translation>
    </message>
    <message>
        <source>anonymous</source>
        <translation>匿名</translation>
    </message>
    <message>
        <source>elite</source>
        <translation>高匿</translation>
    </message>
    <message>
        <source>the proxy&apos;s host name was not found</source>
        <translation>找不到代理的主机名</translation>
    </message>
    <message>
        <source>the proxy&apos;s address cannot be read as host:port</source>
        <translation>代理地址不是 主机:端口 的格式</translation>
    </message>
    <message>
        <source>the line cannot be read as a proxy</source>
        <translation>该行不是有效的代理</translation>
    </message>
    <message>
        <source>no protocol answered: %1</source>
        <translation>没有协议应答：%1</translation>
    </message>
    <message>
        <source>the proxy cannot be reached</source>
        <translation>无法连接到代理</translation>
    </message>
    <message>
        <source>connection refused</source>
        <translation>连接被拒绝</translation>
    </message>
    <message>
        <source>no connection within the time-out</source>
        <translation>超时内未能连接</translation>
    </message>
    <message>
        <source>no answer within the time-out</source>
        <translation>超时内没有应答</translation>
    </message>
    <message>
        <source>the proxy closed the connection</source>
        <translation>代理关闭了连接</translation>
    </message>
    <message>
        <source>the proxy&apos;s answer is not HTTP</source>
        <translation>代理的应答不是 HTTP</translation>
    </message>
    <message>
        <source>proxy login required</source>
        <translation>代理需要登录</translation>
    </message>
    <message>
        <source>proxy login refused</source>
        <translation>代理拒绝了登录</translation>
    </message>
    <message>
        <source>SOCKS handshake failed</source>
        <translation>SOCKS 握手失败</translation>
    </message>
    <message>
        <source>the SOCKS proxy refused to connect to the page</source>
        <translation>SOCKS 代理拒绝连接验证页面</translation>
    </message>
    <message>
        <source>TLS to the proxy failed</source>
        <translation>与代理的 TLS 连接失败</translation>
    </message>
    <message>
        <source>the proxy returned HTTP %1</source>
        <translation>代理返回 HTTP %1</translation>
    </message>
    <message>
        <source>the page&apos;s host name was not found</source>
        <translation>找不到验证页面的主机名</translation>
    </message>
    <message>
        <source>TLS to the page failed</source>
        <translation>与验证页面的 TLS 连接失败</translation>
    </message>
    <message>
        <source>the page is empty</source>
        <translation>验证页面为空</translation>
    </message>
    <message>
        <source>the page lacks the feature</source>
        <translation>验证页面中没有特征字符串</translation>
    </message>
    <message>
        <source>the proxy hides less than the minimum anonymity asked</source>
        <translation>代理的匿名度低于要求</translation>
    </message>
    <message>
        <source>the request failed (error %1)</source>
        <translation>请求失败（错误 %1）</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>Host, port or user</source>
        <translation>主机、端口或用户名</translation>
    </message>
    <message>
        <source>All states</source>
        <translation>全部状态</translation>
    </message>
    <message>
        <source>Valid</source>
        <translation>有效</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>失效</translation>
    </message>
    <message>
        <source>Time-out</source>
        <translation>超时</translation>
    </message>
    <message>
        <source>Not checked</source>
        <translation>未验证</translation>
    </message>
    <message>
        <source>Any protocol</source>
        <translation>全部协议</translation>
    </message>
    <message>
        <source>Any anonymity</source>
        <translation>全部匿名度</translation>
    </message>
    <message>
        <source>Transparent</source>
        <translation>透明</translation>
    </message>
    <message>
        <source>Anonymous</source>
        <translation>匿名</translation>
    </message>
    <message>
        <source>Elite</source>
        <translation>高匿</translation>
    </message>
    <message>
        <source>CC</source>
        <translation>国家</translation>
    </message>
    <message>
        <source>Country code</source>
        <translation>国家代码</translation>
    </message>
    <message>
        <source>Filter rows</source>
        <translation>筛选行</translation>
    </message>
    <message>
        <source>Restore defaults</source>
        <translation>恢复默认设置</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>协议</translation>
    </message>
    <message>
        <source>Exit address</source>
        <translation>出口地址</translation>
    </message>
    <message>
        <source>Anonymity</source>
        <translation>匿名度</translation>
    </message>
    <message>
        <source>Country</source>
        <translation>国家</translation>
    </message>
    <message>
        <source>%1 shown</source>
        <translation>显示 %1 行</translation>
    </message>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 已存在。
要替换它吗？</translation>
    </message>
</context>
</TS>
