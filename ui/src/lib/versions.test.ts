import { describe, expect, it } from 'vitest'
import { compareVersions } from './versions'

describe('compareVersions', () => {
  it.each([
    ['1.2', '1.2.0', 0],
    ['1.2.3', '1.2.3', 0],
    ['1.10.0', '1.9.9', 1],
    ['0.1.2', '0.2.0', -1],
    ['2.0.0', '1.99.99', 1],
    ['1.2.3.9', '1.2.3', 0],
    ['1. 2 .3', '1.2.3', 0],
    ['1..3', '1.0.3', 0],
    ['', '0.0.0', 0],
  ])('%j against %j has the sign of %d', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign)
  })

  it.each([
    ['1.x.0', '1.0.5'],
    ['1.0.0', 'v1.0.0'],
  ])('%j against %j is NaN at the first part that is no number', (a, b) => {
    const answer = compareVersions(a, b)
    expect(answer).toBeNaN()
    expect(answer > 0 || answer < 0).toBe(false)
  })

  it('stops at the first differing part, before one that is no number', () => {
    expect(compareVersions('2.x.0', '1.0.0')).toBe(1)
  })
})
