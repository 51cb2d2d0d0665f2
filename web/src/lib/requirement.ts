// Whether this program's version meets a mod's `vorlen_version` requirement, in the same
// notation the program reads (comparators =, >, >=, <, <=, ~, ^ or none for ^, partial versions
// and * wildcards, "," for all of, "||" for one of). Only for the notice on a mod's entry: the
// program itself asks before installing such a mod.

type Triple = [number, number, number];

function compare(a: Triple, b: Triple): number {
  for (let i = 0; i < 3; i += 1) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

/** The versions a comparator allows, as [lowest allowed, first not allowed). */
function bounds(op: string, parts: number[]): [Triple, Triple | null] {
  const [major, minor = 0, patch = 0] = parts;
  const at: Triple = [major, minor, patch];
  const next = (count: number): Triple =>
    count === 1 ? [major + 1, 0, 0] : count === 2 ? [major, minor + 1, 0] : [major, minor, patch + 1];
  const zero: Triple = [0, 0, 0];
  switch (op) {
    case '=': return [at, next(parts.length)];
    case '>': return [next(parts.length), null];
    case '>=': return [at, null];
    case '<': return [zero, at];
    case '<=': return [zero, next(parts.length)];
    case '~': return [at, next(parts.length === 1 ? 1 : 2)];
    default: {
      // Caret: the leftmost non-zero part that was written stays.
      const keep = major > 0 || parts.length === 1 ? 1 : minor > 0 || parts.length === 2 ? 2 : 3;
      return [at, next(keep)];
    }
  }
}

function allows(comparator: string, version: Triple): boolean | null {
  const match = /^(>=|<=|=|>|<|~|\^)?\s*v?((?:\d+|\*)(?:\.(?:\d+|\*|x|X)){0,2})$/.exec(comparator);
  if (!match) return null;
  const written = match[2].split('.');
  const wild = written.findIndex((part) => !/^\d+$/.test(part));
  const parts = (wild === -1 ? written : written.slice(0, wild)).map(Number);
  if (parts.length === 0) return true;
  const op = wild === -1 ? (match[1] ?? '^') : '=';
  const [low, high] = bounds(op, parts);
  return compare(version, low) >= 0 && (high === null || compare(version, high) < 0);
}

/** True or false when the requirement can be read; null when it cannot (no notice then). */
export function meetsRequirement(requirement: string, version: string): boolean | null {
  const own = /^(\d+)\.(\d+)\.(\d+)$/.exec(version.trim());
  if (!own) return null;
  const triple: Triple = [Number(own[1]), Number(own[2]), Number(own[3])];
  let anyMet = false;
  for (const alternative of requirement.split('||')) {
    const comparators = alternative.split(',').map((part) => part.trim());
    if (comparators.length === 1 && comparators[0] === '') return null;
    let all = true;
    for (const comparator of comparators) {
      const result = allows(comparator, triple);
      if (result === null) return null;
      all &&= result;
    }
    anyMet ||= all;
  }
  return anyMet;
}
