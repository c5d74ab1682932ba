// An MCP server that wants OAuth and its authorization server, in one process on 127.0.0.1 at a
// port the system chooses; the first line on stdout is "PORT <n>". It serves the sign-in of the
// authorization code grant with PKCE: discovery documents, dynamic client registration, an
// authorize endpoint that sends the browser back to the registered redirect URI, and a token
// endpoint that checks the code, the client, the redirect URI, the resource and the PKCE
// verifier against what the authorize request carried. "/mcp" admits the tokens it issued.
// Every request is recorded; GET /_log answers them.
//
// Settings (environment):
//   AUTHORIZE       "grant" (default): back with a code and the state; "deny": back with
//                   error=access_denied and a description.
//   TOKEN           "grant" (default); "refuse": invalid_grant; "created": the tokens with
//                   status 201; "slow": the answer waits TOKEN_DELAY_MS (default 60000).
//   REGISTRATION    "on" (default); "off": the metadata names no registration endpoint.
//   S256_LISTED     "yes" (default); "no": the metadata advertises only "plain".
//   SCOPES          "yes" (default): the challenge names the scope "mcp:read"; "no": no scopes anywhere.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { bearerOf, json, readBody, serveMcpRequest } from './protected_mcp.mjs';

const authorizeMode = process.env.AUTHORIZE ?? 'grant';
const tokenMode = process.env.TOKEN ?? 'grant';
const registration = (process.env.REGISTRATION ?? 'on') === 'on';
const s256Listed = (process.env.S256_LISTED ?? 'yes') === 'yes';
const withScopes = (process.env.SCOPES ?? 'yes') === 'yes';
const tokenDelayMs = Number(process.env.TOKEN_DELAY_MS ?? 60000);

const log = [];
const clients = new Map(); // client_id -> redirect_uris
const codes = new Map(); // code -> the authorize request's parameters
const tokens = new Set();
let origin = '';
let counter = 0;

const s256 = (verifier) => createHash('sha256').update(verifier).digest('base64url');

function register(res, body) {
  const request = JSON.parse(body || '{}');
  const clientId = `client-${++counter}`;
  clients.set(clientId, request.redirect_uris ?? []);
  json(res, 201, { client_id: clientId, ...request });
}

function authorize(res, query) {
  const redirect = query.get('redirect_uri');
  const known = clients.get(query.get('client_id'));
  if (!known || !known.includes(redirect)) return json(res, 400, { error: 'invalid_request' });
  const back = new URL(redirect);
  if (authorizeMode === 'deny') {
    back.searchParams.set('error', 'access_denied');
    back.searchParams.set('error_description', 'User cancelled');
    back.searchParams.set('state', query.get('state'));
  } else {
    const code = `code-${++counter}`;
    codes.set(code, Object.fromEntries(query));
    back.searchParams.set('code', code);
    back.searchParams.set('state', query.get('state'));
  }
  res.writeHead(302, { Location: back.toString() }).end();
}

// The reason a token request is refused, or nothing.
function refusal(form) {
  const issued = codes.get(form.get('code'));
  if (form.get('grant_type') !== 'authorization_code' || !issued) return 'unknown code';
  if (form.get('client_id') !== issued.client_id) return 'another client';
  if (form.get('redirect_uri') !== issued.redirect_uri) return 'another redirect_uri';
  if (form.get('resource') !== issued.resource) return 'another resource';
  if (issued.code_challenge_method !== 'S256' || s256(form.get('code_verifier') ?? '') !== issued.code_challenge) {
    return 'PKCE verification failed';
  }
  return null;
}

async function token(res, body) {
  const form = new URLSearchParams(body);
  const reason = refusal(form);
  if (reason) return json(res, 400, { error: 'invalid_grant', error_description: reason });
  if (tokenMode === 'refuse') return json(res, 400, { error: 'invalid_grant', error_description: 'code refused' });
  if (tokenMode === 'slow') await new Promise((resolve) => setTimeout(resolve, tokenDelayMs));
  codes.delete(form.get('code'));
  const accessToken = `at-${++counter}`;
  tokens.add(accessToken);
  const answer = { access_token: accessToken, token_type: 'Bearer', expires_in: 3600, refresh_token: `rt-${counter}`, scope: 'mcp:read  mcp:write', id_token: 'x.y.z' };
  json(res, tokenMode === 'created' ? 201 : 200, answer);
}

async function serveMcp(req, res, body) {
  if (!tokens.has(bearerOf(req))) {
    const scope = withScopes ? ', scope="mcp:read"' : '';
    const challenge = `Bearer resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp"${scope}`;
    return json(res, 401, { error: 'invalid_token' }, { 'WWW-Authenticate': challenge });
  }
  await serveMcpRequest(req, res, body, { name: 'signed-in', tool: 'whoami', text: 'signed in' });
}

const http = createServer(async (req, res) => {
  const body = await readBody(req);
  const url = new URL(req.url, origin);
  if (url.pathname === '/_log') return json(res, 200, log);
  log.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body });
  if (url.pathname === '/mcp') return serveMcp(req, res, body);
  if (req.method === 'GET' && url.pathname === '/.well-known/oauth-protected-resource/mcp') {
    return json(res, 200, { resource: `${origin}/mcp`, authorization_servers: [origin] });
  }
  if (req.method === 'GET' && url.pathname === '/.well-known/oauth-authorization-server') {
    const metadata = {
      issuer: origin,
      authorization_endpoint: `${origin}/authorize`,
      token_endpoint: `${origin}/token`,
      response_types_supported: ['code'],
      code_challenge_methods_supported: s256Listed ? ['S256'] : ['plain'],
    };
    if (registration) metadata.registration_endpoint = `${origin}/register`;
    return json(res, 200, metadata);
  }
  if (req.method === 'POST' && url.pathname === '/register' && registration) return register(res, body);
  if (req.method === 'GET' && url.pathname === '/authorize') return authorize(res, url.searchParams);
  if (req.method === 'POST' && url.pathname === '/token') return token(res, body);
  json(res, 404, { error: 'not_found' });
});
http.listen(0, '127.0.0.1', () => {
  origin = `http://127.0.0.1:${http.address().port}`;
  console.log(`PORT ${http.address().port}`);
});
