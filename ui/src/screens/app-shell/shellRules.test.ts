import { describe, expect, it } from 'vitest'
import type { Profile } from '../../backend/profile'
import { profileFromRow } from '../../backend/profile'
import { fakeEntitlement } from '../../testing/fakeBackend'
import { automationPageKey, chooseMainArea, displayName, type MainAreaInput } from './shellRules'

const profile: Profile = { id: 'user-1', org_id: 'org-1', full_name: 'Anna Muster', role: null, org_name: 'Muster AG' }
const app = { version: '0.1.2', os: 'windows' }
const entitlement = fakeEntitlement()

describe('main area', () => {
  const base: MainAreaInput = { profile, entitlements: [entitlement], selectedSlug: null, appInfo: app }
  it.each<[string, Partial<MainAreaInput>, string]>([
    ['no profile row, even with a page open', { profile: null, selectedSlug: entitlement.slug }, 'no-company'],
    ['no profile row, before app_info', { profile: null, appInfo: undefined }, 'no-company'],
    ['a selected slug in the list', { selectedSlug: entitlement.slug }, 'automation'],
    ['a selected slug that left the list', { selectedSlug: 'gone' }, 'list'],
    ['a selection while the profile is not loaded', { profile: undefined, selectedSlug: entitlement.slug }, 'list'],
    ['a selection before app_info', { selectedSlug: entitlement.slug, appInfo: undefined }, 'empty'],
    ['nothing selected', {}, 'list'],
    ['nothing loaded yet', { profile: undefined, entitlements: null, appInfo: undefined }, 'empty'],
  ])('%s shows %s', (_what, change, kind) => {
    expect(chooseMainArea({ ...base, ...change }).kind).toBe(kind)
  })

  it('opens the first entitlement with the selected slug', () => {
    const second = fakeEntitlement({ grant_id: 'grant-2', name: 'Zweite' })
    const area = chooseMainArea({ ...base, entitlements: [entitlement, second], selectedSlug: entitlement.slug })
    expect(area).toMatchObject({ kind: 'automation', entitlement })
  })

  it('keys a page by slug and version together', () => {
    expect(automationPageKey(entitlement)).toBe(automationPageKey(fakeEntitlement({ name: 'neu' })))
    expect(automationPageKey(entitlement)).not.toBe(automationPageKey(fakeEntitlement({ version: '1.0.1' })))
  })
})

describe('profile', () => {
  it.each([
    [profile, 'anna@example.ch', 'Anna Muster'],
    [{ ...profile, full_name: '' }, 'anna@example.ch', 'anna@example.ch'],
    [{ ...profile, full_name: null }, 'anna@example.ch', 'anna@example.ch'],
    [undefined, 'anna@example.ch', 'anna@example.ch'],
    [null, '', ''],
  ])('the sidebar names %j with session e-mail %j as %j', (state, email, name) => {
    expect(displayName(state, email)).toBe(name)
  })

  it.each([
    [{ id: 'u', org_id: null, full_name: null, role: null, organizations: null }, ''],
    [{ id: 'u', org_id: 'o', full_name: 'A', role: 'admin', organizations: { name: null } }, ''],
    [{ id: 'u', org_id: 'o', full_name: 'A', role: 'admin', organizations: { name: 'Muster AG' } }, 'Muster AG'],
  ])('takes the organisation name from the embedded record', (row, orgName) => {
    expect(profileFromRow(row)?.org_name).toBe(orgName)
  })

  it('makes no profile from no row', () => {
    expect(profileFromRow(null)).toBeNull()
  })
})
