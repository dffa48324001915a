// A stand-in web browser registered for https links in private XDG folders:
// every address the program asks the system to open is appended to a file
// instead of being opened.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export class BrowserStandIn {
  // `env`: the program's environment (its XDG_DATA_HOME and XDG_CONFIG_HOME are used).
  constructor(env, folder) {
    this.log = join(folder, 'opened-urls.txt');
    const script = join(folder, 'record-url.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.log}'\n`);
    chmodSync(script, 0o755);
    const applications = join(env.XDG_DATA_HOME, 'applications');
    mkdirSync(applications, { recursive: true });
    writeFileSync(
      join(applications, 'torvel-test-browser.desktop'),
      ['[Desktop Entry]', 'Type=Application', 'Name=Test browser', `Exec=${script} %u`,
        'MimeType=x-scheme-handler/https;x-scheme-handler/http;', 'NoDisplay=true', ''].join('\n'),
    );
    mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
    writeFileSync(
      join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
      ['[Default Applications]', 'x-scheme-handler/https=torvel-test-browser.desktop',
        'x-scheme-handler/http=torvel-test-browser.desktop', ''].join('\n'),
    );
  }

  urls() {
    if (!existsSync(this.log)) return [];
    return readFileSync(this.log, 'utf8').split('\n').filter((line) => line !== '');
  }
}
