// A release server on loopback that has no update: HTTPS with a certificate
// authority made here, whose certificate goes where the test executables'
// update client looks for its trust store.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

function makeCertificates() {
  const folder = mkdtempSync(join(tmpdir(), 'torvel-update-ca-'));
  const file = (name) => join(folder, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Torvel test CA',
    '-keyout', file('ca.key'), '-out', file('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', file('server.key'), '-out', file('server.csr'));
  writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem'));
  const result = {
    ca: readFileSync(file('ca.pem')),
    key: readFileSync(file('server.key')),
    cert: readFileSync(file('server.pem')),
  };
  rmSync(folder, { recursive: true, force: true });
  return result;
}

export class NoUpdateStub {
  constructor() {
    this.requests = [];
    const { ca, key, cert } = makeCertificates();
    this.ca = ca;
    this.server = createServer({ key, cert }, (request, response) => {
      this.requests.push(request.url);
      response.writeHead(204);
      response.end();
    });
  }

  // Writes the authority where `caFile` names it, then listens on `port`.
  async listen(port, caFile) {
    mkdirSync(dirname(caFile), { recursive: true });
    writeFileSync(caFile, this.ca);
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', resolve);
    });
  }

  close() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
