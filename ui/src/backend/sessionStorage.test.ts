import { describe, expect, it, vi } from 'vitest'
import { createSessionStorage } from './sessionStorage'

function fakeSecrets() {
  return {
    getSecret: vi.fn(async (_key: string) => null as string | null),
    setSecret: vi.fn(async (_key: string, _value: string) => undefined),
    deleteSecret: vi.fn(async (_key: string) => undefined),
  }
}

describe('session storage over the secrets store', () => {
  it('reads, writes and removes through the three secret commands', async () => {
    const secrets = fakeSecrets()
    secrets.getSecret.mockResolvedValueOnce('{"access_token":"a"}')
    const storage = createSessionStorage(secrets)
    expect(await storage.getItem('sb-127-auth-token')).toBe('{"access_token":"a"}')
    await storage.setItem('sb-127-auth-token', '{}')
    await storage.removeItem('sb-127-auth-token-user')
    expect(secrets.getSecret).toHaveBeenCalledWith('sb-127-auth-token')
    expect(secrets.setSecret).toHaveBeenCalledWith('sb-127-auth-token', '{}')
    expect(secrets.deleteSecret).toHaveBeenCalledWith('sb-127-auth-token-user')
  })

  it('answers an absent secret as null', async () => {
    expect(await createSessionStorage(fakeSecrets()).getItem('sb-127-auth-token')).toBeNull()
  })

  it('hands a rejection of the store to the backend client unchanged', async () => {
    const secrets = fakeSecrets()
    secrets.setSecret.mockRejectedValueOnce('Der Schlüsselbund ist nicht erreichbar.')
    await expect(createSessionStorage(secrets).setItem('k', 'v')).rejects.toBe('Der Schlüsselbund ist nicht erreichbar.')
  })
})
