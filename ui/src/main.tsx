import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { StartPlaceholder } from './screens/placeholder/StartPlaceholder'
import './styles.css'

// Mounting is the last step at load, after every other top-level set-up.
const container = document.getElementById('root')
if (!container) throw new Error('the host page has no #root element')
createRoot(container).render(
  <StrictMode>
    <StartPlaceholder />
  </StrictMode>,
)
