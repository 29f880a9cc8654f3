import type { Entitlement } from '../../backend/records'
import { Button } from '../../components/Button'
import type { AppInfo } from '../../native/nativeBridge'
import type { Profile } from '../../backend/profile'

export type AutomationViewProps = {
  entitlement: Entitlement
  profile: Profile
  app: AppInfo
  onBack: () => void
}

export function AutomationView({ entitlement, onBack }: AutomationViewProps) {
  return (
    <div className="mx-auto max-w-2xl p-10">
      <Button variant="ghost" onClick={onBack}>
        Alle Automationen
      </Button>
      <h1>{entitlement.name}</h1>
    </div>
  )
}
