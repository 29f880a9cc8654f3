import { describe, expect, it } from 'vitest'
// The set-up's check of the Node.js version against the lock file's engines ranges.
import { satisfies } from '../../scripts/node-engines.mjs'

describe('Node.js engines ranges', () => {
  it.each([
    ['18.20.8', '^20.19.0 || >=22.12.0', false],
    ['20.18.9', '^20.19.0 || >=22.12.0', false],
    ['20.19.0', '^20.19.0 || >=22.12.0', true],
    ['22.11.0', '^20.19.0 || >=22.12.0', false],
    ['22.12.0', '^20.19.0 || >=22.12.0', true],
    ['22.24.0', '^20.19.0 || ^22.13.0 || >=24.0.0', true],
    ['23.1.0', '^20.19.0 || ^22.13.0 || >=24.0.0', false],
    ['21.0.0', '20 || >=22', false],
    ['20.5.1', '20 || >=22', true],
    ['18.20.8', '>= 20', false],
    ['20.0.0', '>= 20', true],
    ['12.22.7', '>=v12.22.7', true],
    ['12.22.6', '>=v12.22.7', false],
    ['13.7.0', '^10 || ^12 || ^13.7 || ^14 || >=15.0.1', true],
    ['13.6.0', '^10 || ^12 || ^13.7 || ^14 || >=15.0.1', false],
    ['0.2.5', '^0.2.3', true],
    ['0.3.0', '^0.2.3', false],
    ['0.0.4', '^0.0.3', false],
    ['1.2.9', '~1.2.3', true],
    ['1.3.0', '~1.2.3', false],
    ['2.0.0', '>1', true],
    ['1.9.9', '>1', false],
    ['1.9.9', '<=1', true],
    ['2.0.0', '<=1', false],
    ['20.0.0', '>=20.0.0 <21', true],
    ['21.0.0', '>=20.0.0 <21', false],
    ['30.0.0', 'latest', false],
  ])('%s against %j: %s', (version, range, expected) => {
    expect(satisfies(version, range)).toBe(expected)
  })
})
