// The theme tokens as the design gives them, per colour scheme: what the built style sheet must
// produce, written down independently of it.
export const tokens = {
  dark: {
    bg: '#131313', surface: '#191919', 'surface-2': '#222', border: '#ffffff1a', 'border-strong': '#fff3',
    fg: '#ddd', 'fg-strong': '#fff', 'fg-muted': '#9c9c9c', accent: '#e4dcd3', 'accent-hover': '#f7e0c7',
    'accent-fg': '#131313', focus: '#f7e0c7', danger: '#f08a7e', 'danger-bg': '#f08a7e1a', success: '#8fcf9d',
    'success-bg': '#8fcf9d1a', warning: '#e6bd72', 'warning-bg': '#e6bd721a',
  },
  light: {
    bg: '#f9f9f9', surface: '#fff', 'surface-2': '#efefef', border: '#2828281f', 'border-strong': '#28282840',
    fg: '#3d3d3d', 'fg-strong': '#000', 'fg-muted': '#6a6a6a', accent: '#191919', 'accent-hover': '#000',
    'accent-fg': '#f9f9f9', focus: '#b07634', danger: '#b3382c', 'danger-bg': '#b3382c14', success: '#2c7a3f',
    'success-bg': '#2c7a3f14', warning: '#8a5a12', 'warning-bg': '#b0763420',
  },
}

/** The computed-style text of each CSS colour, as the browser itself resolves it (in the page). */
export function resolveColors(colors) {
  return colors.map((color) => {
    // A fresh element each time: nothing to transition from.
    const probe = document.createElement('span')
    probe.style.transition = 'none'
    probe.style.color = color
    document.body.append(probe)
    const resolved = getComputedStyle(probe).color
    probe.remove()
    return resolved
  })
}
