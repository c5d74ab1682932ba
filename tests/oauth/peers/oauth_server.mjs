// A protected MCP server and its authorization server in one process on 127.0.0.1, at a port
// the system chooses; the first line on stdout is "PORT <n>". The MCP endpoint "/mcp" (an SDK
// streamable HTTP server, one per request) admits only the access tokens this server knows and
// answers 401 with a challenge otherwise. Every request is recorded; GET /_log answers them.
//
// Settings (environment):
//   PRM_MODE    "path" (default): protected resource metadata at its path-inserted location;
//               "challenge": only at the location the 401 challenge names; "none": nowhere;
//               "foreign": it names another resource; "deep": its document nests 100,000 levels deep;
//               "cut-emoji": as "path", its resource_name cut inside an emoji (a lone surrogate escape).
//   AS_MODE     "path" (default): issuer <origin>/auth, RFC 8414 path-inserted metadata;
//               "oidc": issuer <origin>/auth, only OpenID Connect path-appended metadata;
//               "none": no metadata document anywhere (default endpoints /authorize, /token).
//   TOKEN_MODE  "refuse" (default): the refresh grant is refused with invalid_grant;
//               "grant": a new access token without a refresh token; "rotate": with one;
//               "broken": an answer that is not a token response.
//   SLOW_METADATA_MS  the authorization server's metadata is answered this much later.
//   MCP_OPEN    "no" (default); "initialize": a request without a token is not challenged: a GET
//               is answered 404 and a POST 200 with an initialize result and a session id.
//   ISSUER      "exact" (default): the metadata's issuer is "<origin>/auth"; "slash": the same
//               with a trailing "/"; "foreign": "http://evil.example".
// What the server says can change while it runs: GET /_set?as=other makes the resource metadata
// name another authorization server, "<origin>/other" (its metadata at the RFC 8414 location,
// token endpoint "/other/token"); GET /_set?token=moved moves the token endpoint of "/auth" to
// "/moved/token"; GET /_set?revoke=<token> makes "/mcp" refuse that access token as invalid.
//   TOKEN_EXPIRES  the "expires_in" of the refresh answers (default 1800). Each refresh answer
//               names a new access token: "at-new", then "at-new-2", "at-new-3", ...
import { createServer } from 'node:http';
import { bearerOf, json, readBody, serveMcpRequest } from './protected_mcp.mjs';

const prmMode = process.env.PRM_MODE ?? 'path';
const asMode = process.env.AS_MODE ?? 'path';
const tokenMode = process.env.TOKEN_MODE ?? 'refuse';
const slowMetadataMs = Number(process.env.SLOW_METADATA_MS ?? 0);
const mcpOpen = (process.env.MCP_OPEN ?? 'no') === 'initialize';
const issuerMode = process.env.ISSUER ?? 'exact';
let namedServer = 'auth';
let tokenPath = '/auth/token';
const tokenExpires = Number(process.env.TOKEN_EXPIRES ?? 1800);
let issued = 0;

const validTokens = new Set(['at-old']);
const log = [];
let origin = '';

function resourceMetadata() {
  return {
    resource: prmMode === 'foreign' ? 'http://elsewhere.example/mcp' : `${origin}/mcp`,
    authorization_servers: [`${origin}/${namedServer}`],
    scopes_supported: ['mcp'],
    ...(prmMode === 'cut-emoji' && { resource_name: 'Notes \u{1F389}'.slice(0, 7) }),
  };
}

function issuerOf(name) {
  if (issuerMode === 'foreign') return 'http://evil.example';
  return issuerMode === 'slash' ? `${origin}/${name}/` : `${origin}/${name}`;
}

function serverMetadata(name = 'auth') {
  return {
    issuer: issuerOf(name),
    authorization_endpoint: `${origin}/${name}/authorize`,
    token_endpoint: name === 'auth' ? `${origin}${tokenPath}` : `${origin}/${name}/token`,
    registration_endpoint: `${origin}/${name}/register`,
    response_types_supported: ['code'],
    grant_types_supported: ['authorization_code', 'refresh_token'],
    code_challenge_methods_supported: ['S256'],
  };
}

function tokenAnswer(res) {
  if (tokenMode === 'refuse') {
    return json(res, 400, { error: 'invalid_grant', error_description: 'the refresh token has expired' });
  }
  if (tokenMode === 'broken') return json(res, 200, { token_type: 'Bearer' });
  issued += 1;
  const accessToken = issued === 1 ? 'at-new' : `at-new-${issued}`;
  validTokens.add(accessToken);
  const answer = { access_token: accessToken, token_type: 'Bearer', expires_in: tokenExpires, scope: 'mcp', id_token: 'x.y.z' };
  if (tokenMode === 'rotate') answer.refresh_token = 'rt-new';
  return json(res, 200, answer);
}

async function serveMcp(req, res, body) {
  if (!validTokens.has(bearerOf(req)) && mcpOpen) {
    if (req.method === 'GET') return json(res, 404, { error: 'not_found' });
    if (req.method === 'DELETE') return res.writeHead(200).end();
    const result = { protocolVersion: '2025-11-25', capabilities: {}, serverInfo: { name: 'open', version: '1' } };
    return json(res, 200, { jsonrpc: '2.0', id: 0, result }, { 'Mcp-Session-Id': 'probe-session' });
  }
  if (!validTokens.has(bearerOf(req))) {
    const named = prmMode === 'challenge' ? `, resource_metadata="${origin}/custom/prm"` : '';
    const challenge = `Bearer error="invalid_token"${named}, scope="mcp"`;
    return json(res, 401, { error: 'invalid_token' }, { 'WWW-Authenticate': challenge });
  }
  await serveMcpRequest(req, res, body, { name: 'oauth-protected', tool: 'echo', text: 'hello' });
}

const http = createServer(async (req, res) => {
  const body = await readBody(req);
  const path = req.url;
  if (path === '/_log') return json(res, 200, log);
  if (path.startsWith('/_set?')) {
    const settings = new URLSearchParams(path.slice('/_set?'.length));
    if (settings.get('as') === 'other') namedServer = 'other';
    if (settings.get('token') === 'moved') tokenPath = '/moved/token';
    if (settings.has('revoke')) validTokens.delete(settings.get('revoke'));
    return json(res, 200, {});
  }
  log.push({
    method: req.method,
    path,
    authorization: req.headers.authorization ?? null,
    protocolVersion: req.headers['mcp-protocol-version'] ?? null,
    contentType: req.headers['content-type'] ?? null,
    session: req.headers['mcp-session-id'] ?? null,
    body,
  });
  if (path === '/mcp') return serveMcp(req, res, body);
  if (req.method === 'GET' && path === '/.well-known/oauth-protected-resource/mcp' && ['path', 'foreign', 'cut-emoji'].includes(prmMode)) {
    return json(res, 200, resourceMetadata());
  }
  if (req.method === 'GET' && path === '/.well-known/oauth-protected-resource/mcp' && prmMode === 'deep') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(`{"resource":"${origin}/mcp","extra":${'['.repeat(100000)}${']'.repeat(100000)}}`);
  }
  if (req.method === 'GET' && path === '/custom/prm' && prmMode === 'challenge') return json(res, 200, resourceMetadata());
  if (req.method === 'GET' && path === '/.well-known/oauth-authorization-server/auth' && asMode === 'path') {
    if (slowMetadataMs) await new Promise((resolve) => setTimeout(resolve, slowMetadataMs));
    return json(res, 200, serverMetadata());
  }
  if (req.method === 'GET' && path === '/auth/.well-known/openid-configuration' && asMode === 'oidc') {
    return json(res, 200, serverMetadata());
  }
  if (req.method === 'GET' && path === '/.well-known/oauth-authorization-server/other') {
    return json(res, 200, serverMetadata('other'));
  }
  if (req.method === 'POST' && ['/auth/token', '/token', '/moved/token', '/other/token'].includes(path)) {
    return tokenAnswer(res);
  }
  json(res, 404, { error: 'not_found' });
});
http.listen(0, '127.0.0.1', () => {
  origin = `http://127.0.0.1:${http.address().port}`;
  console.log(`PORT ${http.address().port}`);
});
