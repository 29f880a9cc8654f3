import type { SupportedStorage } from '@supabase/supabase-js'
import { deleteSecret, getSecret, setSecret } from '../native/nativeBridge'

export type SecretCommands = {
  getSecret: (key: string) => Promise<string | null>
  setSecret: (key: string, value: string) => Promise<void>
  deleteSecret: (key: string) => Promise<void>
}

/**
 * The backend client's session storage over the native secrets store, so the session never lands
 * in the web view's own storage. The commands' promises go back unchanged: a failing store is the
 * client's failure, not a silently lost session.
 */
export function createSessionStorage(secrets: SecretCommands): SupportedStorage {
  return {
    getItem: (key) => secrets.getSecret(key),
    setItem: (key, value) => secrets.setSecret(key, value),
    removeItem: (key) => secrets.deleteSecret(key),
  }
}

export const sessionStorageAdapter: SupportedStorage = createSessionStorage({ getSecret, setSecret, deleteSecret })
