// Direct reads and writes of a data folder's vorkel.db through the sqlite3
// shell, beside a running server (it waits up to 10 s on the server's locks).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

export const dbPath = (dataDir) => join(dataDir, 'vorkel.db');

// Rows of one statement, as objects ([] for a statement that returns none).
export function sql(file, query) {
  const out = execFileSync('sqlite3', ['-cmd', '.timeout 10000', '-json', file, query], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  return out.trim() === '' ? [] : JSON.parse(out);
}
