// Built into the script as a data address (see the build's inline limit); drawn by
// ../assets/make-logo.mjs.
import logoAddress from '../assets/logo.png'

export { logoAddress }
