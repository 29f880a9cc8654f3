import { Component, type ReactNode } from 'react'
import { Notice } from './Notice'

export type ErrorBoundaryProps = {
  /** Drawn in place of the children once drawing them has failed. */
  fallback: ReactNode
  children: ReactNode
}

type ErrorBoundaryState = { failed: boolean }

/**
 * Keeps a failure while drawing one area to that area: without it React takes the whole page
 * down. The area is drawn afresh when the caller gives the boundary a new `key`.
 */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { failed: false }

  static getDerivedStateFromError(): ErrorBoundaryState {
    return { failed: true }
  }

  override render() {
    return this.state.failed ? this.props.fallback : this.props.children
  }
}

/** What an area shows in place of what it could not draw: one danger notice in its column. */
export function AreaFailed({ children }: { children: string }) {
  return (
    <div data-slot="area-failed" className="mx-auto max-w-2xl p-10">
      <Notice tone="danger">{children}</Notice>
    </div>
  )
}
