import type { Entitlement } from '../../backend/records'
import { Button } from '../../components/Button'
import { Notice } from '../../components/Notice'
import type { AppInfo } from '../../native/nativeBridge'

export type AutomationListProps = {
  entitlements: Entitlement[] | null
  error: string | null
  app: AppInfo
  onOpen: (slug: string) => void
  onReload: () => void
}

export function AutomationList({ entitlements, error, onOpen, onReload }: AutomationListProps) {
  return (
    <div className="mx-auto max-w-5xl p-10">
      <h1>Ihre Automationen</h1>
      {error && (
        <div className="flex gap-4">
          <Notice tone="danger">{error}</Notice>
          <Button onClick={onReload}>Erneut versuchen</Button>
        </div>
      )}
      {entitlements?.map((entry) => (
        <button key={entry.grant_id} type="button" onClick={() => onOpen(entry.slug)}>
          {entry.name}
        </button>
      ))}
    </div>
  )
}
