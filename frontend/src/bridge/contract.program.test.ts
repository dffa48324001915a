// The contract against the program's own lists: TORVEL_BRIDGE_SURFACE names
// the build's bridge_surface executable (ctest -R frontend_bridge_contract).
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { COMMAND_NAMES, COMMANDS, EVENT_NAMES } from './contract';

interface Surface {
  jobCommands: string[];
  platformCommands: string[];
  grantedCommands: string[];
  events: string[];
}

const executable = process.env.TORVEL_BRIDGE_SURFACE;

function surface(): Surface {
  return JSON.parse(execFileSync(executable ?? '', { encoding: 'utf8', timeout: 30_000 })) as Surface;
}

/** What `names` holds and `other` does not. */
const onlyIn = (names: Iterable<string>, other: Iterable<string>) => {
  const known = new Set(other);
  return [...names].filter((name) => !known.has(name)).sort();
};

const ofKind = (kind: 'job' | 'platform') => COMMAND_NAMES.filter((name) => COMMANDS[name].kind === kind);

describe.skipIf(!executable)("the contract and the program's build", () => {
  const program = executable ? surface() : { jobCommands: [], platformCommands: [], grantedCommands: [], events: [] };
  const reachable = program.platformCommands.filter((name) => program.grantedCommands.includes(name));

  it('names the job commands the dispatcher routes, and only those', () => {
    expect(program.jobCommands.length).toBeGreaterThan(0);
    expect({ onlyInContract: onlyIn(ofKind('job'), program.jobCommands), onlyInProgram: onlyIn(program.jobCommands, ofKind('job')) }).toEqual({
      onlyInContract: [],
      onlyInProgram: [],
    });
  });

  it('names every platform command the program offers the window, and only those', () => {
    expect(reachable.length).toBeGreaterThan(0);
    expect({
      notOffered: onlyIn(ofKind('platform'), program.platformCommands),
      notGranted: onlyIn(ofKind('platform'), program.grantedCommands),
      offeredButNotGranted: onlyIn(program.platformCommands, program.grantedCommands),
      notInContract: onlyIn(reachable, ofKind('platform')),
    }).toEqual({ notOffered: [], notGranted: [], offeredButNotGranted: [], notInContract: [] });
  });

  it('names every event the back end emits, and only those', () => {
    expect(program.events.length).toBeGreaterThan(0);
    expect({ onlyInContract: onlyIn(EVENT_NAMES, program.events), onlyInProgram: onlyIn(program.events, EVENT_NAMES) }).toEqual({
      onlyInContract: [],
      onlyInProgram: [],
    });
  });
});
