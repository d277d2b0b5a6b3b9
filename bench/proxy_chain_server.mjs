// A round-robin rotating proxy built on the npm package proxy-chain, the peer the gateway's
// benchmark measures against: each request or tunnel goes out through the next upstream.
//
// Usage: node proxy_chain_server.mjs MODULE_DIR PORT UPSTREAM_URL...
// MODULE_DIR holds node_modules/proxy-chain (the benchmark installs it into the build tree).
const [moduleDir, port, ...upstreams] = process.argv.slice(2);
const { Server } = await import(`${moduleDir}/node_modules/proxy-chain/dist/index.js`);
let next = 0;
const server = new Server({
    port: Number(port),
    host: '127.0.0.1',
    verbose: false,
    prepareRequestFunction: () => ({ upstreamProxyUrl: upstreams[next++ % upstreams.length] }),
});
server.on('requestFailed', () => {});
await server.listen();
