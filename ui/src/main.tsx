import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
// The backend client is made at load, with its session kept in the native secrets store.
import './backend/pageBackend'
import { SessionGate } from './screens/session/SessionGate'
import './styles.css'

// Mounting is the last step at load, after every other top-level set-up.
const container = document.getElementById('root')
if (!container) throw new Error('the host page has no #root element')
createRoot(container).render(
  <StrictMode>
    <SessionGate />
  </StrictMode>,
)
