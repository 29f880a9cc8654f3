// Does the Node.js running this script satisfy every `engines.node` range of the interface's lock
// file (the interface's own included)? Exit 0 when it does; otherwise exit 1 and name the range
// of ui/package.json, the version the interface needs. Written for old Node.js versions too: it
// is what decides that one of them is too old.
//
// Ranges: comparators (`>=`, `>`, `<=`, `<`, `=`, `^`, `~`, or a partial version such as `20`),
// separated by blanks (all must hold), alternatives separated by `||`. Anything else counts as
// not satisfied, so an unreadable range asks for the project's own Node.js rather than passing.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui')

function parseVersion(text) {
  const match = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$/.exec(text)
  if (!match) return null
  const parts = match.slice(1).map((part) => (part === undefined || /[xX*]/.test(part) ? null : Number(part)))
  // A wildcard ends the version: 1.x.3 means 1.x.
  const given = parts.indexOf(null)
  return given === -1 ? parts : parts.map((part, index) => (index < given ? part : null))
}

function compare(a, b) {
  for (let index = 0; index < 3; index++) if (a[index] !== b[index]) return a[index] - b[index]
  return 0
}

const filled = (version) => version.map((part) => part ?? 0)

// The first version after a partial one, counting the first `keep` parts: (20, 1) -> 21.0.0.
function nextOf(version, keep) {
  const next = filled(version).slice(0, keep)
  next[keep - 1] += 1
  while (next.length < 3) next.push(0)
  return next
}

// ^1.2.3 -> <2.0.0, ^0.2.3 -> <0.3.0, ^0.0.3 -> <0.0.4: the first non-zero part stays fixed.
function caretUpper(version, known) {
  const firstNonZero = version.slice(0, known).findIndex((part) => part !== 0)
  return nextOf(version, firstNonZero === -1 ? known : firstNonZero + 1)
}

function satisfiesComparator(node, comparator) {
  const match = /^(>=|<=|>|<|=|\^|~)?(.+)$/.exec(comparator)
  const version = match && parseVersion(match[2])
  if (!version) return false
  const operator = match[1] ?? ''
  const known = version.filter((part) => part !== null).length
  const low = filled(version)
  const atLeast = (bound) => compare(node, bound) >= 0
  const below = (bound) => compare(node, bound) < 0
  switch (operator) {
    case '>=':
      return atLeast(low)
    case '<':
      return below(low)
    case '>':
      return known === 3 ? compare(node, low) > 0 : known > 0 && atLeast(nextOf(version, known))
    case '<=':
      return known === 3 ? compare(node, low) <= 0 : known === 0 || below(nextOf(version, known))
    case '^':
      return known === 0 || (atLeast(low) && below(caretUpper(version, known)))
    case '~':
      return known === 0 || (atLeast(low) && below(nextOf(version, Math.min(known, 2))))
    default:
      // "=" or a bare version: 20 is 20.x.x, 20.1.2 exactly that.
      return known === 0 || (atLeast(low) && below(nextOf(version, known)))
  }
}

export function satisfies(nodeVersion, range) {
  const node = parseVersion(nodeVersion)
  if (!node || node.includes(null)) return false
  return range.split('||').some((alternative) => {
    // ">= 20" is one comparator: join an operator to the version after it.
    const comparators = alternative.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1').split(/\s+/).filter(Boolean)
    return comparators.length === 0 || comparators.every((comparator) => satisfiesComparator(node, comparator))
  })
}

function requiredRanges() {
  const lock = JSON.parse(readFileSync(join(ui, 'package-lock.json'), 'utf8'))
  const ranges = new Set()
  for (const entry of Object.values(lock.packages ?? {})) {
    const range = entry?.engines?.node
    if (typeof range === 'string') ranges.add(range)
  }
  return [...ranges]
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const wanted = JSON.parse(readFileSync(join(ui, 'package.json'), 'utf8')).engines?.node ?? '(no engines in ui/package.json)'
  const unmet = requiredRanges().filter((range) => !satisfies(process.versions.node, range))
  if (unmet.length) {
    console.error(`Node.js ${process.versions.node} does not fit the interface: it needs ${wanted} (${unmet.length} ranges of the lock file unmet)`)
    process.exit(1)
  }
}
