// A stand-in for the identity service on loopback: answers the page's CORS
// preflight, exchanges a code only for the verifier of its challenge, and
// rotates tokens (a refresh token works once).
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

const base64Url = (bytes) => Buffer.from(bytes).toString('base64url');

export function accessToken(claims) {
  return `${base64Url(JSON.stringify({ alg: 'none' }))}.${base64Url(JSON.stringify(claims))}.stub`;
}

export class IdentityStub {
  // `expected`: client_id and redirect_uri that requests must carry.
  constructor({ clientId, redirectUri, user = { id: 'user_e2e', email: 'e2e@example.test' } }) {
    this.clientId = clientId;
    this.redirectUri = redirectUri;
    this.user = user;
    this.codes = new Map(); // code -> challenge
    this.refreshTokens = new Set();
    this.requests = []; // { method, path, body }
    this.sessionId = `session_${randomBytes(6).toString('hex')}`;
    this.server = createServer((request, response) => this.handle(request, response));
  }

  listen(port, host = '127.0.0.1') {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, host, () => resolve(this.server.address().port));
    });
  }

  close() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  // A code the service would hand to the website after a sign-in with `challenge`.
  issueCode(challenge) {
    const code = `code_${randomBytes(8).toString('hex')}`;
    this.codes.set(code, challenge);
    return code;
  }

  tokens() {
    const refresh = `refresh_${randomBytes(12).toString('hex')}`;
    this.refreshTokens.add(refresh);
    return {
      access_token: accessToken({ sid: this.sessionId, sub: this.user.id, jti: randomBytes(4).toString('hex') }),
      refresh_token: refresh,
      user: this.user,
    };
  }

  handle(request, response) {
    const origin = request.headers.origin;
    const cors = origin
      ? { 'Access-Control-Allow-Origin': origin, 'Access-Control-Allow-Headers': 'content-type', 'Access-Control-Allow-Methods': 'POST', Vary: 'Origin' }
      : {};
    const send = (status, body) => {
      response.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
      response.end(JSON.stringify(body));
    };
    const url = new URL(request.url, 'http://stub');
    if (request.method === 'OPTIONS') {
      this.requests.push({ method: 'OPTIONS', path: url.pathname });
      response.writeHead(204, cors);
      response.end();
      return;
    }
    let text = '';
    request.on('data', (chunk) => (text += chunk));
    request.on('end', () => {
      this.requests.push({ method: request.method, path: url.pathname, body: text });
      if (request.method !== 'POST' || url.pathname !== '/user_management/authenticate') return send(404, { error: 'not_found' });
      if (request.headers['content-type'] !== 'application/json') return send(415, { error: 'content_type' });
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        return send(400, { error: 'invalid_json' });
      }
      if (body.client_id !== this.clientId) return send(401, { error: 'invalid_client' });
      if (body.grant_type === 'authorization_code') {
        const challenge = this.codes.get(body.code);
        if (!challenge) return send(400, { error: 'invalid_grant' });
        if (body.redirect_uri !== this.redirectUri) return send(400, { error: 'invalid_redirect_uri' });
        const computed = createHash('sha256').update(String(body.code_verifier ?? ''), 'utf8').digest('base64url');
        if (computed !== challenge) return send(400, { error: 'invalid_code_verifier' });
        this.codes.delete(body.code);
        return send(200, this.tokens());
      }
      if (body.grant_type === 'refresh_token') {
        if (!this.refreshTokens.delete(body.refresh_token)) return send(400, { error: 'invalid_grant' });
        return send(200, this.tokens());
      }
      return send(400, { error: 'unsupported_grant_type' });
    });
  }
}
