// An MCP server that wants OAuth and its authorization server, in one process on 127.0.0.1 at a
// port the system chooses; the first line on stdout is "PORT <n>". It serves the sign-in of the
// authorization code grant with PKCE: discovery documents, dynamic client registration, an
// authorize endpoint that sends the browser back to the registered redirect URI, and a token
// endpoint that checks the code, the client (and its authentication), the redirect URI, the
// resource and the PKCE verifier against what the authorize request carried, and that grants
// refreshes (each retiring the access token it replaces). "/mcp" admits the tokens it issued, when they carry the scope its challenge names.
// Every request is recorded; GET /_log answers them.
//
// Settings (environment):
//   AUTHORIZE       "grant" (default): back with a code and the state; "deny": back with
//                   error=access_denied and a description.
//   TOKEN           "grant" (default); "refuse": invalid_grant; "created": the tokens with
//                   status 201; "slow": the answer waits TOKEN_DELAY_MS (default 60000).
//   REGISTRATION    "on" (default); "off": the metadata names no registration endpoint.
//   S256_LISTED     "yes" (default); "no": the metadata advertises only "plain".
//   SCOPES          "yes" (default): the challenge names the scope "mcp:read", which "/mcp" then
//                   wants in a token (403 insufficient_scope otherwise); "no": no scopes anywhere.
//   CHALLENGE       "any" (default): a request without a token gets the 401 challenge; "post": only
//                   a POST does, a GET is answered 404.
//   METADATA        "well-known" (default): the resource metadata at its path-inserted location,
//                   naming the origin as its authorization server; "custom": only at
//                   "/custom/prm", which the challenge names, and the authorization server is
//                   "<origin>/tenant" with its metadata and endpoints under that path.
//   EXPIRES_IN      the JSON of the token answers' "expires_in" (default 3600).
//   CLIENT_AUTH     "none" (default): a public client; "client_secret_basic" or
//                   "client_secret_post": the registration answer issues a client secret and
//                   that method, and the token endpoint wants them (401 invalid_client otherwise).
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { bearerOf, json, readBody, serveMcpRequest } from './protected_mcp.mjs';

const authorizeMode = process.env.AUTHORIZE ?? 'grant';
const tokenMode = process.env.TOKEN ?? 'grant';
const registration = (process.env.REGISTRATION ?? 'on') === 'on';
const s256Listed = (process.env.S256_LISTED ?? 'yes') === 'yes';
const withScopes = (process.env.SCOPES ?? 'yes') === 'yes';
const tokenDelayMs = Number(process.env.TOKEN_DELAY_MS ?? 60000);
const challengeTo = process.env.CHALLENGE ?? 'any';
const customMetadata = (process.env.METADATA ?? 'well-known') === 'custom';
const clientAuth = process.env.CLIENT_AUTH ?? 'none';
const expiresIn = JSON.parse(process.env.EXPIRES_IN ?? '3600');
// Characters that the Basic scheme's form encoding has to carry (the tests know it too).
const CLIENT_SECRET = 's3:cr+t/=&\u00e9 x';
const base = customMetadata ? '/tenant' : '';

const log = [];
const clients = new Map(); // client_id -> { redirectUris, secret }
const codes = new Map(); // code -> the authorize request's parameters
const tokens = new Map(); // access token -> its scopes
const refreshTokens = new Map(); // refresh token -> { clientId, scope, resource }
let origin = '';
let counter = 0;

const s256 = (verifier) => createHash('sha256').update(verifier).digest('base64url');

function register(res, body) {
  const request = JSON.parse(body || '{}');
  const clientId = `client-${++counter}`;
  const secret = clientAuth === 'none' ? undefined : CLIENT_SECRET;
  clients.set(clientId, { redirectUris: request.redirect_uris ?? [], secret });
  if (clientAuth === 'none') return json(res, 201, { client_id: clientId, ...request });
  json(res, 201, { ...request, client_id: clientId, client_secret: secret, token_endpoint_auth_method: clientAuth });
}

// The client a token request authenticates as, by the one method it was registered with; or null.
function authenticatedClient(req, form) {
  const header = req.headers.authorization;
  if (clientAuth === 'client_secret_basic') {
    if (!header?.startsWith('Basic ') || form.has('client_secret')) return null;
    const decoded = Buffer.from(header.slice(6), 'base64').toString('utf8');
    const colon = decoded.indexOf(':');
    if (colon < 0) return null;
    const decode = (text) => decodeURIComponent(text.replace(/\+/g, ' '));
    const [id, secret] = [decode(decoded.slice(0, colon)), decode(decoded.slice(colon + 1))];
    if (form.has('client_id') && form.get('client_id') !== id) return null;
    return clients.get(id)?.secret === secret ? id : null;
  }
  if (clientAuth === 'client_secret_post') {
    if (header) return null;
    const id = form.get('client_id');
    return clients.get(id)?.secret === form.get('client_secret') ? id : null;
  }
  return form.has('client_secret') || header ? null : form.get('client_id');
}

function authorize(res, query) {
  const redirect = query.get('redirect_uri');
  const known = clients.get(query.get('client_id'));
  if (!known || !known.redirectUris.includes(redirect)) return json(res, 400, { error: 'invalid_request' });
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
function refusal(form, clientId) {
  const issued = codes.get(form.get('code'));
  if (form.get('grant_type') !== 'authorization_code' || !issued) return 'unknown code';
  if (clientId !== issued.client_id) return 'another client';
  if (form.get('redirect_uri') !== issued.redirect_uri) return 'another redirect_uri';
  if (form.get('resource') !== issued.resource) return 'another resource';
  if (issued.code_challenge_method !== 'S256' || s256(form.get('code_verifier') ?? '') !== issued.code_challenge) {
    return 'PKCE verification failed';
  }
  return null;
}

function issueTokens(res, status, grant) {
  const accessToken = `at-${++counter}`;
  const refreshToken = `rt-${counter}`;
  tokens.set(accessToken, grant.scope.split(' ').filter(Boolean));
  refreshTokens.set(refreshToken, { ...grant, accessToken });
  const answer = { access_token: accessToken, token_type: 'Bearer', expires_in: expiresIn, refresh_token: refreshToken, scope: 'mcp:read  mcp:write', id_token: 'x.y.z' };
  json(res, status, answer);
}

function refresh(res, form, clientId) {
  const grant = refreshTokens.get(form.get('refresh_token'));
  if (!grant || grant.clientId !== clientId || form.get('resource') !== grant.resource) {
    return json(res, 400, { error: 'invalid_grant', error_description: 'unknown refresh token' });
  }
  // The refresh retires the access token it replaces.
  refreshTokens.delete(form.get('refresh_token'));
  tokens.delete(grant.accessToken);
  issueTokens(res, 200, grant);
}

async function token(req, res, body) {
  const form = new URLSearchParams(body);
  const clientId = authenticatedClient(req, form);
  if (clientId === null || !clients.has(clientId)) return json(res, 401, { error: 'invalid_client' });
  if (form.get('grant_type') === 'refresh_token') return refresh(res, form, clientId);
  const reason = refusal(form, clientId);
  if (reason) return json(res, 400, { error: 'invalid_grant', error_description: reason });
  if (tokenMode === 'refuse') return json(res, 400, { error: 'invalid_grant', error_description: 'code refused' });
  if (tokenMode === 'slow') await new Promise((resolve) => setTimeout(resolve, tokenDelayMs));
  const issued = codes.get(form.get('code'));
  codes.delete(form.get('code'));
  issueTokens(res, tokenMode === 'created' ? 201 : 200, { clientId, scope: issued.scope ?? '', resource: issued.resource });
}

async function serveMcp(req, res, body) {
  const scopes = tokens.get(bearerOf(req));
  if (!scopes) {
    if (challengeTo === 'post' && req.method !== 'POST') return json(res, 404, { error: 'not_found' });
    const scope = withScopes ? ', scope="mcp:read"' : '';
    const location = customMetadata ? '/custom/prm' : '/.well-known/oauth-protected-resource/mcp';
    const challenge = `Bearer resource_metadata="${origin}${location}"${scope}`;
    return json(res, 401, { error: 'invalid_token' }, { 'WWW-Authenticate': challenge });
  }
  if (withScopes && !scopes.includes('mcp:read')) {
    const challenge = 'Bearer error="insufficient_scope", scope="mcp:read"';
    return json(res, 403, { error: 'insufficient_scope' }, { 'WWW-Authenticate': challenge });
  }
  await serveMcpRequest(req, res, body, { name: 'signed-in', tool: 'whoami', text: 'signed in' });
}

const http = createServer(async (req, res) => {
  const body = await readBody(req);
  const url = new URL(req.url, origin);
  if (url.pathname === '/_log') return json(res, 200, log);
  log.push({
    method: req.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    authorization: req.headers.authorization ?? null,
    accept: req.headers.accept ?? null,
    contentType: req.headers['content-type'] ?? null,
    protocolVersion: req.headers['mcp-protocol-version'] ?? null,
    body,
  });
  if (url.pathname === '/mcp') return serveMcp(req, res, body);
  const metadataPath = customMetadata ? '/custom/prm' : '/.well-known/oauth-protected-resource/mcp';
  if (req.method === 'GET' && url.pathname === metadataPath) {
    return json(res, 200, { resource: `${origin}/mcp`, authorization_servers: [`${origin}${base}`] });
  }
  if (req.method === 'GET' && url.pathname === `/.well-known/oauth-authorization-server${base}`) {
    const metadata = {
      issuer: `${origin}${base}`,
      authorization_endpoint: `${origin}${base}/authorize`,
      token_endpoint: `${origin}${base}/token`,
      response_types_supported: ['code'],
      code_challenge_methods_supported: s256Listed ? ['S256'] : ['plain'],
    };
    if (registration) metadata.registration_endpoint = `${origin}${base}/register`;
    return json(res, 200, metadata);
  }
  if (req.method === 'POST' && url.pathname === `${base}/register` && registration) return register(res, body);
  if (req.method === 'GET' && url.pathname === `${base}/authorize`) return authorize(res, url.searchParams);
  if (req.method === 'POST' && url.pathname === `${base}/token`) return token(req, res, body);
  json(res, 404, { error: 'not_found' });
});
http.listen(0, '127.0.0.1', () => {
  origin = `http://127.0.0.1:${http.address().port}`;
  console.log(`PORT ${http.address().port}`);
});
