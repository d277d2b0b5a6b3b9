// The pool's dashboard: reads the API every 10 seconds and draws what it holds. Every chart
// has its numbers in a table beside it, for readers that cannot see the chart.
'use strict';

const TEXTS = {
  en: {
    title: 'Proxy Verifier', live: 'live', dead: 'dead', new: 'new', retired: 'retired',
    history: 'Proxies by state, last 7 days', uptime: 'Live proxies by uptime over the day (%)',
    delay: 'Live proxies by median delay (ms)', protocol: 'Live proxies by protocol',
    country: 'Live proxies by country', anonymity: 'Live proxies by anonymity',
    sources: 'Sources: live proxies each found first', bans: 'Proxies banned, by site',
    gateway: 'Gateway requests per minute, last hour', upstreams: 'Top upstreams by traffic',
    requests: 'requests', failures: 'failures', proxy: 'upstream', bytesIn: 'bytes in',
    bytesOut: 'bytes out', lastUsed: 'last used', state: 'state', yield: 'yield',
    found: 'found', unknown: 'not known yet', noHistory: 'No cycle has ended yet.',
    noGateway: 'No gateway is served beside this API.', nothing: 'Nothing yet.',
    updated: 'updated', keyAsked: 'This API needs its key.', keySave: 'Use',
    unreachable: 'The API does not answer', other: 'other',
  },
  zh: {
    title: '代理验证器', live: '可用', dead: '不可用', new: '未检查', retired: '已停用',
    history: '各状态代理数（近 7 天）', uptime: '可用代理的日在线率分布（%）',
    delay: '可用代理的延迟中位数分布（毫秒）', protocol: '可用代理（按协议）',
    country: '可用代理（按国家）', anonymity: '可用代理（按匿名度）',
    sources: '来源：各来源最先找到的可用代理', bans: '被封禁的代理（按网站）',
    gateway: '网关每分钟请求数（近一小时）', upstreams: '流量最多的上游代理',
    requests: '请求', failures: '失败', proxy: '上游', bytesIn: '接收字节', bytesOut: '发送字节',
    lastUsed: '最近使用', state: '状态', yield: '有效率', found: '找到', unknown: '尚不知道',
    noHistory: '还没有完成的检查周期。', noGateway: '此 API 旁边没有网关。', nothing: '暂无数据。',
    updated: '更新于', keyAsked: '此 API 需要密钥。', keySave: '使用',
    unreachable: 'API 无应答', other: '其他',
  },
};

const LANGUAGE = ((navigator.languages && navigator.languages[0]) || navigator.language || 'en')
  .toLowerCase().startsWith('zh') ? 'zh' : 'en';
const T = TEXTS[LANGUAGE];
const STATE_COLOURS = { live: '#2e9d52', dead: '#c94a3b', new: '#4a7fc9', retired: '#999999' };
const PALETTE = ['#4a7fc9', '#2e9d52', '#e0a030', '#c94a3b', '#8a5cc9', '#2bb3b3', '#c95ca8',
  '#7a8a3b', '#999999', '#5c6bc9', '#b36b2b'];
const charts = {};
let apiKey = localStorage.getItem('proxy-verifier-api-key') || '';

class KeyNeeded extends Error {}

async function read(path) {
  const answer = await fetch(path, { headers: apiKey ? { Authorization: 'Bearer ' + apiKey } : {} });
  if (answer.status === 401) {
    throw new KeyNeeded();
  }
  if (!answer.ok) {
    throw new Error(path + ': ' + answer.status);
  }
  return answer.json();
}

function panel(id) {
  return document.getElementById('panel-' + id);
}

function element(name, text, className) {
  const made = document.createElement(name);
  if (text !== undefined) {
    made.textContent = String(text);
  }
  if (className) {
    made.className = className;
  }
  return made;
}

// Rows of [key, label, ...values] under a head of column names; an empty note without rows.
function fillTable(id, head, rows, emptyText) {
  const table = panel(id).querySelector('table.figures');
  table.replaceChildren();
  const note = panel(id).querySelector('p.empty');
  if (note) {
    note.remove();
  }
  if (rows.length === 0) {
    panel(id).append(element('p', emptyText || T.nothing, 'empty'));
    return;
  }
  if (head) {
    const line = element('tr');
    head.forEach((name) => line.append(element('th', name)));
    table.append(line);
  }
  for (const [key, label, ...values] of rows) {
    const line = element('tr');
    line.dataset.key = key;
    line.append(element('th', label));
    values.forEach((value) => line.append(element('td', value, typeof value === 'number' ? 'number' : '')));
    table.append(line);
  }
}

function draw(id, type, labels, datasets, extra) {
  const canvas = panel(id).querySelector('canvas');
  if (charts[id]) {
    charts[id].data.labels = labels;
    charts[id].data.datasets = datasets;
    charts[id].update('none');
    return;
  }
  charts[id] = new Chart(canvas, {
    type,
    data: { labels, datasets },
    options: Object.assign({
      animation: false,
      maintainAspectRatio: false,
      plugins: { legend: { display: type !== 'bar' || datasets.length > 1 } },
    }, type === 'doughnut' ? {} : { scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } },
    extra || {}),
  });
}

function counts(id, map, type) {
  const entries = Object.entries(map || {}).sort((a, b) => b[1] - a[1]);
  draw(id, type, entries.map((e) => e[0]),
    [{ data: entries.map((e) => e[1]), backgroundColor: PALETTE, label: T.live }]);
  fillTable(id, null, entries.map(([name, count]) => [name, name, count]));
}

// The ten largest and the rest as one.
function topTen(map) {
  const entries = Object.entries(map || {}).sort((a, b) => b[1] - a[1]);
  const top = Object.fromEntries(entries.slice(0, 10));
  const rest = entries.slice(10).reduce((sum, e) => sum + e[1], 0);
  if (rest > 0) {
    top[T.other] = rest;
  }
  return top;
}

function bytes(n) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return (unit === 0 ? value : value.toFixed(1)) + ' ' + units[unit];
}

const LOCALE = LANGUAGE === 'zh' ? 'zh-CN' : undefined;

function localTime(iso) {
  return iso ? new Date(iso).toLocaleString(LOCALE) : '';
}

function shortTime(iso, withDay) {
  const shown = { hour: '2-digit', minute: '2-digit' };
  if (withDay) {
    Object.assign(shown, { month: 'numeric', day: 'numeric' });
  }
  return new Date(iso).toLocaleString(LOCALE, shown);
}

function render(stats, data, sources) {
  for (const state of ['live', 'dead', 'new', 'retired']) {
    document.querySelector('.total[data-key="' + state + '"] .number').textContent = stats.states[state];
  }
  const states = ['live', 'dead', 'new', 'retired'];
  draw('history', 'line', data.history.map((p) => shortTime(p.time, true)),
    states.map((state) => ({
      label: T[state], data: data.history.map((p) => p[state]), borderColor: STATE_COLOURS[state],
      backgroundColor: STATE_COLOURS[state], pointRadius: 0, tension: 0.2,
    })), { scales: { x: { ticks: { maxTicksLimit: 8, maxRotation: 0 } }, y: { beginAtZero: true, ticks: { precision: 0 } } } });
  const last = data.history[data.history.length - 1];
  fillTable('history', null, last ? states.map((state) => [state, T[state], last[state]]) : [], T.noHistory);

  const buckets = (id, list, extraRows) => {
    draw(id, 'bar', list.map((b) => b.bucket), [{ data: list.map((b) => b.count), backgroundColor: PALETTE[0], label: T.live }]);
    fillTable(id, null, list.map((b) => [b.bucket, b.bucket, b.count]).concat(extraRows || []));
  };
  buckets('uptime', data.uptime, data.uptime_unknown > 0 ? [['unknown', T.unknown, data.uptime_unknown]] : []);
  buckets('delay', data.delay);
  counts('protocol', stats.live_by_protocol, 'doughnut');
  counts('country', topTen(stats.live_by_country), 'bar');
  counts('anonymity', stats.live_by_anonymity, 'doughnut');

  const listed = sources.sources || [];
  // Live now as the live set has it; what a source found and its yield as its figures (at
  // most a minute old) have them.
  const liveBySource = stats.live_by_source || {};
  fillTable('sources', ['', T.state, T.live, T.found, T.yield], listed.map((s) => [s.name, s.name, s.state, liveBySource[s.name] || 0,
    s.credited, s.yield_percent === null || s.yield_percent === undefined ? '' : s.yield_percent + ' %']));

  draw('bans', 'bar', data.bans_by_host.map((b) => b.host), [{ data: data.bans_by_host.map((b) => b.pairs), backgroundColor: PALETTE[3], label: T.bans }],
    { indexAxis: 'y', scales: { x: { beginAtZero: true, ticks: { precision: 0 } } } });
  fillTable('bans', null, data.bans_by_host.map((b) => [b.host, b.host, b.pairs]));

  const minutes = data.gateway_minutes || [];
  draw('gateway', 'line', minutes.map((m) => shortTime(m.time, false)), [
    { label: T.requests, data: minutes.map((m) => m.requests), borderColor: PALETTE[0], backgroundColor: PALETTE[0], pointRadius: 0 },
    { label: T.failures, data: minutes.map((m) => m.failures), borderColor: PALETTE[3], backgroundColor: PALETTE[3], pointRadius: 0 },
  ], { scales: { x: { ticks: { maxTicksLimit: 12, maxRotation: 0 } }, y: { beginAtZero: true, ticks: { precision: 0 } } } });
  const requests = minutes.reduce((sum, m) => sum + m.requests, 0);
  const failures = minutes.reduce((sum, m) => sum + m.failures, 0);
  fillTable('gateway', null, data.gateway_minutes ? [['requests', T.requests, requests], ['failures', T.failures, failures]] : [], T.noGateway);

  const upstreams = (stats.upstreams || []).slice(0, 10);
  fillTable('upstreams', [T.proxy, T.state, T.requests, T.failures, T.bytesIn, T.bytesOut, T.lastUsed],
    upstreams.map((u) => [u.proxy, u.proxy, T[u.state] || u.state, u.requests, u.failures, bytes(u.bytes_in), bytes(u.bytes_out), localTime(u.last_used)]));

  document.getElementById('updated').textContent = T.updated + ' ' + localTime(stats.read_at);
}

async function refresh() {
  const problem = document.getElementById('problem');
  try {
    const [stats, data, sources] = await Promise.all([read('stats?upstreams=1'), read('dashboard/data'), read('sources')]);
    problem.hidden = true;
    document.getElementById('key-form').hidden = true;
    render(stats, data, sources);
    document.body.dataset.loaded = 'yes';
  } catch (failure) {
    if (failure instanceof KeyNeeded) {
      document.getElementById('key-form').hidden = false;
      return;
    }
    problem.textContent = T.unreachable + ': ' + failure.message;
    problem.hidden = false;
  }
}

document.documentElement.lang = LANGUAGE === 'zh' ? 'zh-CN' : 'en';
document.title = T.title;
for (const named of document.querySelectorAll('[data-text]')) {
  named.textContent = T[named.dataset.text];
}
document.getElementById('key-form').addEventListener('submit', (event) => {
  event.preventDefault();
  apiKey = document.getElementById('key').value.trim();
  localStorage.setItem('proxy-verifier-api-key', apiKey);
  refresh();
});
refresh();
setInterval(refresh, 10000);
