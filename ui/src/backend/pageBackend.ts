import { createBackend, createBackendClient, type Backend } from './backendClient'
import { sessionStorageAdapter } from './sessionStorage'

/** The page's one backend, made once at load; its session lives in the native secrets store. */
export const backend: Backend = createBackend(createBackendClient(sessionStorageAdapter))
